// The array's health as an exit status, like smartctl's bitmask: the low
// bits keep their meaning (1 refused, 2 bad command line, 3 no daemon),
// the high bits each name one kind of fault. A running check or rebuild on
// a healthy array is no fault; the spare pool is no logical drive.
#pragma once

#include <string>
#include <vector>

#include "client/array_snapshot.h"

namespace orvik {

inline constexpr int kHealthDegraded = 8;  // a logical drive degraded or critical
inline constexpr int kHealthOffline = 16;  // a logical drive offline
inline constexpr int kHealthDriveFailed = 32;
inline constexpr int kHealthSmartError = 64;
inline constexpr int kHealthDriverLost = 128;  // the driver is not answering

// Nagios plugin codes of check-health.
inline constexpr int kNagiosOk = 0;
inline constexpr int kNagiosWarning = 1;
inline constexpr int kNagiosCritical = 2;
inline constexpr int kNagiosUnknown = 3;

struct HealthReport {
  int bits = 0;
  std::vector<std::string> problems;  // "Logical Drive#0 Degraded", ...
};

// `utc`: how the time the driver stopped answering is written.
HealthReport AssessHealth(const ArraySnapshot& array, bool utc);

// Offline and a lost driver are critical; everything else is a warning.
int NagiosCode(int healthBits);
const char* NagiosWord(int code);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"

// "ORVIK WARNING - Logical Drive#0 Degraded; Drive#1 (PORT # 2) Failed"
std::string NagiosLine(const ArraySnapshot& array, const HealthReport& health);

}  // namespace orvik
