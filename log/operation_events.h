// The events the daemon posts for clients, the start text of a rebuild or
// consistency check, the drive-position codes the events carry, and the
// lock around a running operation's progress value.
//
// Event bytes (b1..b10 after the type byte, unnamed bytes 0):
//   EVENT_OPERATION       b1 3*phase+operation, b2 logical drive (0xFF for a
//                         rebuild), b3 source, b4 target (0xFF for an
//                         initialization), completed rebuild/check: b5..b6
//                         errors, b7..b8 mismatches (u16)
//   EVENT_LOGICAL_DRIVE   b1 logical drive, b2 new state, b3 previous state,
//                         b5 case (0 state, 4 deleted with b2 4; 1 cleared,
//                         2 written, 3 added with b3 3: b1 drives after - 1)
//   EVENT_PHYSICAL_DRIVE  b1 drive, b2 position code, b3 new state, b4
//                         previous state, b5 0 change, 1 inserted (b4 0xFF),
//                         2 removed (b3 0xFF)
//   EVENT_DRIVE_ERRORS    b1 drive, b2..b5 count (u32)
//   EVENT_DRIVER_LINK     b1 0 the driver stopped answering, 1 it answers
//                         again; b2..b5 the errno that told (u32)
//                         (MakeDriverLinkEvent, monitor/driver_watch.h)
//   EVENT_SETTINGS        b1 1: the driver refused the settings (they are
//                         saved and in force all the same); b2 what passed
//                         them (SettingsChange)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "log/event_ring.h"

namespace orvik {

class MessageLog;

inline constexpr uint8_t kNoDrive = 0xFF;

enum class OperationKind : uint8_t { kRebuild = 0, kCheck = 1, kInitialization = 2 };
enum class OperationPhase : uint8_t { kStarted = 0, kStopped = 1, kAborted = 2, kCompleted = 3 };

// Counts are carried by completed rebuilds and checks only.
EventBody MakeOperationEvent(OperationKind op, OperationPhase phase, uint32_t logicalDrive,
                             uint8_t source, uint8_t target, uint16_t errors = 0,
                             uint16_t mismatches = 0);

// An operation event as the daemon itself knows it: the alerts take the
// logical drive from here (a rebuild's ring byte names none, and two
// logical drives on one span end one after the other).
struct OperationReport {
  OperationKind kind = OperationKind::kRebuild;
  OperationPhase phase = OperationPhase::kStarted;
  uint32_t logicalDrive = 0;
  uint8_t source = kNoDrive;
  uint8_t target = kNoDrive;
  uint16_t errors = 0;
  uint16_t mismatches = 0;  // completed checks
  bool corrected = false;   // the mismatches were corrected
  // A start that takes over what the driver already ran (after a restart):
  // its start was told before.
  bool takenOver = false;
  bool resultUnknown = false;  // an end whose outcome could not be read
};

EventBody MakeOperationEvent(const OperationReport& report);
// Posts the ring event and hands the report to the ring's observer.
void PostOperationEvent(EventRing& ring, const OperationReport& report);

EventBody MakeLogicalDriveStateEvent(uint32_t logicalDrive, uint32_t newState,
                                     uint32_t previousState);
EventBody MakeLogicalDriveDeletedEvent(uint32_t logicalDrive, uint32_t stateBefore);

enum class ConfigurationChange : uint8_t { kCleared = 1, kWritten = 2, kAdded = 3 };
// `logicalDrivesAfter`: how many logical drives exist after the change.
EventBody MakeConfigurationEvent(ConfigurationChange change, uint32_t logicalDrivesAfter);

EventBody MakePhysicalDriveStateEvent(uint32_t drive, uint8_t position, uint32_t newState,
                                      uint32_t previousState);
EventBody MakePhysicalDriveInsertedEvent(uint32_t drive, uint8_t position, uint32_t state);
EventBody MakePhysicalDriveRemovedEvent(uint32_t drive, uint8_t position, uint32_t previousState);

// A logical drive's new state as the daemon itself knows it.
struct LogicalDriveStateReport {
  uint32_t logicalDrive = 0;
  uint32_t newState = 0;
  uint32_t previousState = 0;
};

enum class DriveChange : uint8_t { kState = 0, kInserted = 1, kRemoved = 2 };
// A physical drive's change as the daemon itself knows it.
struct DriveChangeReport {
  DriveChange change = DriveChange::kState;
  uint32_t drive = 0;
  uint8_t position = 0;               // as clients see it (ToClientDriveCode)
  uint32_t newState = kNoDrive;       // none for a removed drive
  uint32_t previousState = kNoDrive;  // none for an inserted one
};

EventBody MakeLogicalDriveStateEvent(const LogicalDriveStateReport& report);
EventBody MakeDriveChangeEvent(const DriveChangeReport& report);

// What the ring's observer gets beside an event's bytes: the daemon's own
// record of it, so that no reader in the process decodes the bytes again.
struct EventReport {
  std::variant<OperationReport, DriveChangeReport, LogicalDriveStateReport> what;
};

// Each posts the ring event and hands the report to the ring's observer.
void PostDriveChangeEvent(EventRing& ring, const DriveChangeReport& report);
void PostLogicalDriveStateEvent(EventRing& ring, const LogicalDriveStateReport& report);

EventBody MakeDriveErrorsEvent(uint32_t drive, uint32_t count);

enum class SettingsChange : uint8_t { kSet = 0, kReset = 1, kControllerSync = 2, kStart = 3 };
EventBody MakeSettingsRefusedEvent(SettingsChange change);

// 0 channel 0 master, 1 channel 0 slave, 2 channel 1 master, 3 channel 1
// slave; any nonzero channel or device counts as 1.
uint8_t DrivePositionCode(uint32_t channel, uint32_t device);

// Position codes as serial-ATA clients show them (busType 1 of the first
// controller): 1 <-> 4 and 3 <-> 6; everything else passes unchanged.
uint32_t ToClientDriveCode(uint32_t firstControllerBusType, uint32_t code);
uint32_t FromClientDriveCode(uint32_t firstControllerBusType, uint32_t code);

// The source and target lists of the start text, each held to what a
// 100-byte buffer takes. Pairs go into both lists or neither, and once one
// does not fit no later pair is taken, so the lists stay aligned.
class OperationStartText {
 public:
  static constexpr size_t kListBuffer = 100;

  // False when the pair was left out.
  bool AddPair(std::string_view source, std::string_view target);
  std::string sources() const;  // trailing white space removed
  std::string targets() const;
  // "%s Source drive %s, Target drive %s", 'C' a consistency check.
  std::string Message(char operation) const;

 private:
  std::string sources_;
  std::string targets_;
  bool full_ = false;
};

// Name of the drive with driver address `address`, or none without one.
using DriveNameAt = std::function<std::optional<std::string>(uint8_t address)>;

// Logs the start text (pairs whose two drives both exist) and posts the
// start event: b1 1 and b2 the logical drive for 'C', else b1 0 and b2
// 0xFF; b3, b4 the first pair (0xFF each without pairs).
// `takenOver`: the driver already runs it (OperationReport::takenOver).
void LogOperationStart(MessageLog& log, EventRing& ring, uint32_t logicalDrive, char operation,
                       std::span<const uint8_t> sources, std::span<const uint8_t> targets,
                       const DriveNameAt& nameAt, bool takenOver = false);

// The classic backend's start text from a logical drive's member names in
// list order, two at a time (an unpaired last member is skipped); bit 2k of
// `sourceMask` set: the first member of pair k is the source. No event.
void LogOperationStartFromMembers(MessageLog& log, char operation,
                                  std::span<const std::string> memberNames, uint32_t sourceMask);

// Guards every logical drive's `progress`, and nothing else.
class ProgressLock {
 public:
  std::mutex& mutex() { return mu_; }

 private:
  std::mutex mu_;
};

template <class LogicalDrive>
uint32_t GetOperationProgress(ProgressLock& lock, const LogicalDrive& ld) {
  std::lock_guard<std::mutex> l(lock.mutex());
  return ld.progress;
}

template <class LogicalDrive>
void SetOperationProgress(ProgressLock& lock, LogicalDrive& ld, uint32_t percent) {
  std::lock_guard<std::mutex> l(lock.mutex());
  ld.progress = percent;
}

}  // namespace orvik
