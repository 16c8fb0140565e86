// Rebuilds and consistency checks of mirrored logical drives with the
// numbered-command drivers: a worker thread per logical drive tells the
// driver to run one drive pair after the other and follows the driver until
// each step has ended. One engine holds the starts and stops behind the
// facade, the take-over of what the driver runs without a worker of ours,
// the state refresh that notices operations starting and ending, and the
// reports of their end; each generation supplies its steps (OperationSteps)
// and its rules (OperationRules).
//
// Pair lists hold drive addresses as clients see them (DriveAddress).
//
// Locking: every call expects the caller to hold the database lock, and
// may release it while it waits for a worker (see OperationSlots).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "database/drive_selection.h"
#include "driver/driver_result.h"
#include "driver/driver_services.h"
#include "driver/operation_tuning.h"
#include "driver/shared/operation_activity.h"
#include "driver/shared/operation_slots.h"
#include "driver/shared/wire/activity_codes.h"
#include "driver/types.h"
#include "log/message_log.h"
#include "settings/options_record.h"

namespace orvik {

// The activity codes of a generation's driver; both numbered-command drivers
// use the same.
struct ActivityCodes {
  uint32_t none = command_wire::kActivityNone;
  uint32_t rebuild = command_wire::kActivityRebuild;
  uint32_t check = command_wire::kActivityCheck;
  uint32_t rebuildOptimal = command_wire::kActivityRebuildOptimal;
};

// What a worker is started with: the start record and the pair record.
struct WorkerOrders {
  size_t slot = 0;  // the logical drive's number
  int32_t driverId = 0;
  uint32_t activity = 0;  // one of the generation's ActivityCodes
  std::array<uint8_t, 32> sources{};
  std::array<uint8_t, 32> targets{};
  // The driver already runs the first pair: follow it without a start step.
  bool alreadyRunning = false;
  // The slots the worker's opStep covers: the logical drive, or what
  // RebuildSlots names for a rebuild.
  std::vector<size_t> owned;
};

// How the driver's last step of a worker's pair looks to the generation.
enum class StepState { kRunning, kDone, kFailed, kUnreadable };

// How an operation ended.
struct OperationEnd {
  bool completed = false;
  uint32_t errors = 0;
  uint32_t mismatches = 0;
  // The counts come from the driver's end report (and go into lastResult
  // with `result`); otherwise from the worker's own account.
  bool reported = true;
  uint32_t result = 0;
};

// The steps a generation's driver takes. Drive codes are those of the pair
// lists unless said otherwise.
class OperationSteps {
 public:
  virtual ~OperationSteps() = default;
  // The logical drive's state and running operation. 0, or -1.
  virtual int ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) = 0;
  // Tells the driver to start pair `pair` of the orders.
  virtual DriverResult SendStart(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& o,
                                 size_t pair) = 0;
  // Tells the driver to stop the step `activity` runs from `source` to
  // `target`, then waits (bounded) until it has ended. A failure with an
  // errno is a stop the driver did not take.
  virtual DriverResult SendStop(std::unique_lock<DatabaseMutex>& held, uint32_t activity,
                                int32_t driverId, uint32_t source, uint32_t target) = 0;
  // How the step of pair `pair` stands.
  virtual StepState ReadStep(const WorkerOrders& o, size_t pair) = 0;
  // How the operation that just ended went; none when it cannot be read
  // (the next poll cycle tries again).
  virtual std::optional<OperationEnd> ReadEnd(LogicalDriveRecord& ld, bool rebuild) = 0;
  // The pair-list code of a drive as OperationActivity names it.
  virtual uint8_t ListCode(uint32_t driverDrive) { return uint8_t(driverDrive); }
  // The logical drive a rebuild of `ld` works on, and the slots it covers.
  virtual LogicalDriveRecord& RebuildOwner(LogicalDriveRecord& ld) { return ld; }
  virtual std::vector<size_t> RebuildSlots(const LogicalDriveRecord& ld) { return {ld.number}; }
};

struct OperationRules {
  const char* module = "";  // of the messages
  int driverKind = 0;       // for the drive pairs
  ActivityCodes codes;
  // A rebuild the driver runs without a worker of ours gets its pairs
  // computed anew and its start line (the driver names the running step
  // only, and the pairs after it are still to run); otherwise the running
  // step is adopted as it is.
  bool replanAdoptedRebuild = false;
  // The start line is logged once the pairs are known, before the driver
  // is asked for the first step (a refusal then follows it); otherwise
  // once the driver took the first step.
  bool announceBeforeFirstStep = false;
};

// Poll cycles that may fail to read how an operation ended before it is
// reported with its result unknown.
inline constexpr int kEndReadAttempts = 3;

class OperationEngine {
 public:
  struct Parts {
    MessageLog& log;
    DaemonFlags& flags;
    const DriverServices& services;
    const OperationTuning& tuning;
    OperationSlots& slots;  // shared with the generation's other workers
  };
  OperationEngine(OperationSteps& steps, const OperationRules& rules, const Parts& parts)
      : steps_(steps), rules_(rules), parts_(parts), slots_(parts.slots) {}

  // With checkRunning (or rebuildRunning) already set the driver runs the
  // operation: it is taken over, not started again.
  StartResult StartConsistencyCheck(LogicalDriveRecord& ld);
  StartResult StartRebuild(LogicalDriveRecord& ld);
  // Onto `target`, from the drive FindRebuildSource gives.
  StartResult StartDriveRebuild(PhysicalDriveRecord& target);
  // Stopped and reported; or not: nothing of the kind runs, the driver
  // cannot be read or did not take the stop (its errno kept).
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld);
  StopResult StopRebuild(LogicalDriveRecord& ld);

  // The state and running operation of `ld` into its record; at build
  // quietly, and an operation nobody started here is taken over at once.
  LogicalDriveRefresh Refresh(LogicalDriveRecord& ld, bool build);

  // After a stop step the driver took: looks (bounded) until `ended` says
  // the step is over (none: it could not be read). Closing does not wait
  // for the driver: the step is left as it is.
  DriverResult WaitStopped(std::unique_lock<DatabaseMutex>& held,
                           const std::function<std::optional<bool>()>& ended);

  OperationSlots& slots() { return slots_; }
  OptionsRecord CurrentSettings() const;
  // How long a worker waits between two looks at its step.
  std::chrono::milliseconds StepPoll() const;
  const OperationTuning& tuning() const { return parts_.tuning; }

 private:
  enum class StepEnd { kDone, kFailed, kStopRequested, kShutdown };

  bool IsRebuild(uint32_t activity) const {
    return activity == rules_.codes.rebuild || activity == rules_.codes.rebuildOptimal;
  }
  ConfigDatabase* database() const { return parts_.services.database; }
  StartResult Start(LogicalDriveRecord& ld, bool rebuild, const DrivePairs* chosen);
  bool LaunchWorker(const WorkerOrders& orders);
  // The start line and event.
  void Announce(LogicalDriveRecord& ld, bool rebuild, bool takenOver);
  // The flags and activity records of a start of ours.
  void MarkStarted(LogicalDriveRecord& ld, const std::vector<size_t>& owned, bool rebuild);
  void ReportNotStarted(const LogicalDriveRecord& ld, bool rebuild, int error);
  StopResult Stop(LogicalDriveRecord& ld, bool rebuild);
  void ReportStopped(LogicalDriveRecord& ld, bool rebuild);

  void OperationThread(WorkerOrders orders);
  StepEnd FollowStep(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& orders,
                     size_t pair);

  // The reports of a poll-cycle refresh; false while an end could not be
  // read (the operation then stays marked running).
  bool ReportChanges(LogicalDriveRecord& ld, uint32_t rebuildBefore, uint32_t checkBefore);
  bool ReportEndOrRetry(LogicalDriveRecord& ld, bool rebuild, uint32_t wasRunning);
  void ReportEnd(LogicalDriveRecord& ld, bool rebuild, const OperationEnd& end);
  void ReportEndUnknown(LogicalDriveRecord& ld, bool rebuild);

  OperationSteps& steps_;
  OperationRules rules_;
  Parts parts_;
  OperationSlots& slots_;
};

// The lists of a taken-over operation: kept when their first pair is the
// step the driver runs, else that step alone.
void AdoptPairs(LogicalDriveRecord& ld, uint8_t source, uint8_t target);
void StorePairs(LogicalDriveRecord& ld, const uint8_t* sources, const uint8_t* targets, int count);
// Pairs in the lists up to the first empty or finished one.
int StoredPairs(const LogicalDriveRecord& ld);

}  // namespace orvik
