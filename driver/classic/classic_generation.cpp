/*
 * Creates the classic backend behind the DriverBackend interface, so callers never need its
 * concrete type.
 */
#include "driver/classic/classic_generation.h"

#include "driver/classic/classic_backend.h"

namespace orvik {

std::unique_ptr<DriverBackend> MakeClassicBackend(const BackendContext& context) {
  return std::make_unique<ClassicBackend>(context);
}

}  // namespace orvik
