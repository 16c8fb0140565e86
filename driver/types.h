// The values the facade hands between the daemon and any driver generation.
// A generation decodes its own replies into these; nothing here knows a
// byte layout beyond the sizes the controllers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "driver/driver_result.h"

namespace orvik {

// The driver information block: a version and feature bits.
struct DriverInfo {
  static constexpr uint32_t kEventLogFeature = 0x01;

  uint16_t versionHigh = 0;
  uint16_t versionLow = 0;
  uint32_t features = 0;

  bool HasEventLog() const { return (features & kEventLogFeature) != 0; }
  bool operator==(const DriverInfo&) const = default;
};

// The controller's configuration sector, as read and written whole.
inline constexpr size_t kConfigSectorSize = 512;
using ConfigSector = std::array<uint8_t, kConfigSectorSize>;

// The controller settings block, as read and written whole.
inline constexpr size_t kControllerSettingsSize = 1024;
using ControllerSettings = std::array<uint8_t, kControllerSettingsSize>;

// One controller event-log entry. The daemon reads its signed sequence
// number at 0 and the bytes that tell one event from another; the rest is
// passed on unchanged.
inline constexpr size_t kControllerEventSize = 16;
using EventEntry = std::array<uint8_t, kControllerEventSize>;

inline int32_t EventSequence(const EventEntry& e) { return int32_t(LoadU32(e.data())); }

struct EventLogInfo {
  uint16_t entryCount = 0;
  bool operator==(const EventLogInfo&) const = default;
};

// How a start of a rebuild or consistency check came out.
enum class StartResult {
  kStarted,
  // The driver refused or could not be read, an operation already runs, or
  // members are not online.
  kRefused,
  kSparePool,
  kNoPairsFormed,
  kNoPairOrSource,
};

// A step on a drive or logical drive that the spare pool has nothing for:
// done, or not (with the errno the driver gave, if any), or not done because
// the target is the spare pool or one of its drives.
struct PoolStepResult {
  DriverResult result = DriverResult::Ok();
  bool sparePool = false;
  static PoolStepResult SparePool() { return {DriverResult::Failed(), true}; }
  bool ok() const { return result.ok(); }
};

// How a stop of a rebuild, consistency check or initialization came out; the
// spare pool runs nothing, so nothing is stopped there.
using StopResult = PoolStepResult;
// How reading a drive's error log came out; spares keep no error log.
using ErrorLogResult = PoolStepResult;

// What the state refresh of a logical drive found.
struct LogicalDriveRefresh {
  // 0 read; 1 the spare pool, which has no state to read; -1 failure.
  int status = 0;
  // Its state or running operation changed (poll cycle only).
  bool changed = false;
  // The driver asks for a database refresh.
  bool refresh = false;
  // The driver runs an operation nobody started here: the caller takes it
  // over (poll cycle only; the build takes it over itself).
  enum class Unclaimed { kNone, kRebuild, kCheck } unclaimed = Unclaimed::kNone;
};

// What the open generation has, beyond the operations every one answers.
struct DriverCapabilities {
  bool badBlockLogs = false;
  bool operator==(const DriverCapabilities&) const = default;
};

}  // namespace orvik
