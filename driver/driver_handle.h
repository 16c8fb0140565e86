// Which driver generation was found and the descriptor it is reached
// through. Written only by detection (before any other thread exists) and by
// the close at exit, so every other thread reads it without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/driver_kind.h"

namespace orvik {

struct DriverHandle {
  // Atomic only so that tools see the one-writer rule kept; the values
  // follow the driver's own handle record: kind, then descriptor.
  std::atomic<int32_t> kind{DRIVER_KIND_NONE};
  std::atomic<int32_t> fd{-1};

  bool open() const { return fd.load() != -1; }
};

}  // namespace orvik
