#include "driver/mp/mp_generation.h"

namespace orvik {

// No backend yet: the driver is never found.
std::unique_ptr<DriverBackend> MakeMpBackend(const BackendContext&) {
  return std::make_unique<DriverBackend>();
}

}  // namespace orvik
