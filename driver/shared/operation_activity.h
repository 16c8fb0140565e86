// What the MP and MP133 backends find out about a logical drive's running
// operation: its state, the activity code and the running step's counts.
#pragma once

#include <cstdint>

namespace orvik {

struct OperationActivity {
  uint32_t number = 0;
  uint32_t state = 0;
  uint32_t activity = 0;
  int32_t progress = 0;  // percent, -1 when the driver's counts make no sense
  uint32_t blocksDone = 0;
  uint32_t errorCount = 0;
  int32_t secondsRemaining = 0;
  uint32_t source = 0;  // the running step's drive pair
  uint32_t target = 0;
};

}  // namespace orvik
