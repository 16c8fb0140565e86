// Which driver generation was found and the descriptor it is reached
// through. Written only by detection (before any other thread exists) and by
// the close at exit, so every other thread reads it without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvik {

inline constexpr int32_t DRIVER_KIND_NONE = 0;
inline constexpr int32_t DRIVER_KIND_LINUX = 1;
inline constexpr int32_t DRIVER_KIND_MP = 2;
inline constexpr int32_t DRIVER_KIND_MP133 = 5;

struct DriverHandle {
  // Atomic only so that tools see the one-writer rule kept; the values
  // follow the driver's own handle record: kind, then descriptor.
  std::atomic<int32_t> kind{DRIVER_KIND_NONE};
  std::atomic<int32_t> fd{-1};

  bool open() const { return fd.load() != -1; }
};

}  // namespace orvik
