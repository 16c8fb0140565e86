// For tests: the MP133 backend of a facade, to drive it directly.
// Header-only; not part of the library.
#pragma once

#include "driver/driver_facade.h"
#include "driver/mp133/mp133_backend.h"

namespace orvik {

inline Mp133Backend& Mp133Of(DriverFacade& facade) {
  return static_cast<Mp133Backend&>(facade.backendOf(DRIVER_KIND_MP133));
}

}  // namespace orvik
