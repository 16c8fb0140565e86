// The SMART state a physical drive record keeps (`smartState`), as the MP and
// MP133 drivers set it.
#pragma once

#include <cstdint>

namespace orvik {

inline constexpr uint8_t kSmartNotRead = 0;
inline constexpr uint8_t kSmartUnsupported = 1;
inline constexpr uint8_t kSmartSwitchedOff = 2;
inline constexpr uint8_t kSmartOk = 4;
inline constexpr uint8_t kSmartErrorPending = 5;  // found, not yet reported
inline constexpr uint8_t kSmartError = 7;

}  // namespace orvik
