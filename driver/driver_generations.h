// The driver generations the daemon knows, in the order detection tries
// them. Adding a generation is adding its folder and one row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "driver/backend_context.h"
#include "driver/driver_backend.h"

namespace orvik {

using BackendFactory = std::unique_ptr<DriverBackend> (*)(const BackendContext& context);

struct DriverGeneration {
  int32_t kind;
  const char* name;
  BackendFactory make;
};

std::span<const DriverGeneration> DriverGenerations();

}  // namespace orvik
