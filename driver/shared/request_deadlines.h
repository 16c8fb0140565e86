// How long a driver command may take before the driver counts as not
// answering. Most answer at once; these are slow by nature and get
// kSlowRequestDeadline: SMART (a drive in standby spins up first), the
// configuration sector and the settings block (written to every member),
// and the raw command block (a client's own, of unknown cost).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace orvik {

inline constexpr std::chrono::milliseconds kSlowRequestDeadline{15000};

// Fits DeadlineRule: the command code is read from either request form;
// anything else (the classic driver's requests) gets `standard`.
std::chrono::milliseconds DriverRequestDeadline(unsigned long request,
                                                std::span<const uint8_t> buffer,
                                                std::chrono::milliseconds standard);

}  // namespace orvik
