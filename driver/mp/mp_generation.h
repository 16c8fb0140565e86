// The MP driver generation (DRIVER_KIND_MP).
#pragma once

#include <memory>

#include "driver/backend_context.h"
#include "driver/driver_backend.h"

namespace orvik {

std::unique_ptr<DriverBackend> MakeMpBackend(const BackendContext& context);

}  // namespace orvik
