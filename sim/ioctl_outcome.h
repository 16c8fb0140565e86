// What a simulated ioctl returns: its result (0, or a positive value some
// requests answer), or -1 with an errno.
#pragma once

namespace orvik::sim {

struct IoctlOutcome {
  int result = 0;
  int error = 0;
  static IoctlOutcome Failed(int e) { return {-1, e}; }
};

}  // namespace orvik::sim
