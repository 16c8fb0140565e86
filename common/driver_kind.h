// The driver generations by the numbers the driver's handle record uses.
#pragma once

#include <cstdint>

namespace orvik {

inline constexpr int32_t DRIVER_KIND_NONE = 0;
inline constexpr int32_t DRIVER_KIND_LINUX = 1;
inline constexpr int32_t DRIVER_KIND_MP = 2;
inline constexpr int32_t DRIVER_KIND_MP133 = 5;

}  // namespace orvik
