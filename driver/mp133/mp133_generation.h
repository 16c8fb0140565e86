// The MP133 driver generation (DRIVER_KIND_MP133).
#pragma once

#include <memory>

#include "driver/backend_context.h"
#include "driver/driver_backend.h"

namespace orvik {

std::unique_ptr<DriverBackend> MakeMp133Backend(const BackendContext& context);

}  // namespace orvik
