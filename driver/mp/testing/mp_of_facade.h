// For tests: the MP backend of a facade, to drive it directly.
// Header-only; not part of the library.
#pragma once

#include "driver/driver_facade.h"
#include "driver/mp/mp_backend.h"

namespace orvik {

inline MpBackend& MpOf(DriverFacade& facade) {
  return static_cast<MpBackend&>(facade.backendOf(DRIVER_KIND_MP));
}

}  // namespace orvik
