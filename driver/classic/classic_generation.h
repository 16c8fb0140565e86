// The classic driver generation (DRIVER_KIND_LINUX).
#pragma once

#include <memory>

#include "driver/backend_context.h"
#include "driver/driver_backend.h"

namespace orvik {

std::unique_ptr<DriverBackend> MakeClassicBackend(const BackendContext& context);

}  // namespace orvik
