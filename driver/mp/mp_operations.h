// Rebuilds and consistency checks of mirrored logical drives with the MP
// driver: a worker thread per logical drive tells the driver to run one
// drive pair after the other (command 8) and follows the status block until
// each step has ended. The start and stop operations behind the facade, the
// activity control command, and the worker.
//
// Pair lists hold drive addresses (controller x 4 + position), which is
// what the driver's commands take.
//
// Locking: every call expects the caller to hold the database lock, and
// may release it while it waits for a worker (see OperationSlots).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "database/config_database.h"
#include "driver/shared/operation_slots.h"

namespace orvik {

class MpBackend;
struct OperationActivity;

// Results of the start operations besides 0 and -1.
inline constexpr int kMpSparePoolRefused = -2;
inline constexpr int kMpNoPairsFormed = -3;
inline constexpr int kMpNoPairOrSource = -99;

// What a worker is started with: the start record and the pair record.
struct MpWorkerOrders {
  size_t slot = 0;  // the logical drive's number
  int32_t driverId = 0;
  uint32_t activity = 0;  // 1 rebuild, 2 consistency check, 3 rebuild of an optimal drive
  uint32_t ldState = 0;
  uint32_t correctMismatches = 0;
  std::array<uint8_t, 32> sources{};
  std::array<uint8_t, 32> targets{};
  // The driver already runs the first pair: follow it without a start step.
  bool alreadyRunning = false;
};

class MpOperations {
 public:
  explicit MpOperations(MpBackend& backend) : backend_(backend) {}

  // 0 started; -1 driver failure (the first step refused included), a
  // worker already on the slot or members not online; -2 the spare pool;
  // -3 no pairs could be formed; -99 no pair or no source drive. With
  // checkRunning (or rebuildRunning) already set the driver runs the
  // operation: it is taken over, not started again.
  int StartConsistencyCheck(LogicalDriveRecord& ld);
  int StartRebuild(LogicalDriveRecord& ld);
  // Onto `target`, from the drive FindRebuildSource gives.
  int StartDriveRebuild(PhysicalDriveRecord& target);
  // 0 stopped and reported; -1 nothing of the kind runs, the driver cannot
  // be read or did not take the stop; -2 the spare pool.
  int StopConsistencyCheck(LogicalDriveRecord& ld);
  int StopRebuild(LogicalDriveRecord& ld);

  // Command 8. For a stop, then waits (bounded) until the driver shows no
  // activity for `driverId`. 0, or -1; `error` gets the errno when the
  // driver did not take the command. `held` is the caller's hold.
  int ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t operation, uint32_t source,
                      uint32_t target, int32_t driverId, int* error = nullptr);

 private:
  enum class StepEnd { kDone, kFailed, kStopRequested, kShutdown };

  // Launches the worker and waits (bounded) until its first step is under
  // way; false when it never got there.
  bool LaunchWorker(const MpWorkerOrders& orders);
  MpWorkerOrders OrdersFor(const LogicalDriveRecord& ld, uint32_t activity, bool alreadyRunning);
  // The start report, record and flags once the first step was sent.
  void RecordStart(LogicalDriveRecord& ld, bool rebuild);
  void ReportNotStarted(const LogicalDriveRecord& ld, const char* word, int error);
  int ReportNotStopped(const LogicalDriveRecord& ld, const char* word, int error);
  // Stops the slot's worker, or the driver's step directly. 0, or the
  // errno of a stop the driver did not take.
  int StopStep(LogicalDriveRecord& ld, WorkerKind kind, const OperationActivity& info);
  void ReportStopped(LogicalDriveRecord& ld, bool rebuild);

  void OperationThread(MpWorkerOrders orders);
  StepEnd FollowStep(std::unique_lock<DatabaseMutex>& held, const MpWorkerOrders& orders,
                     uint8_t target);
  std::chrono::milliseconds StepPoll() const;

  bool MembersOnline(const LogicalDriveRecord& ld) const;
  // The lists of a taken-over operation: kept when their first pair is the
  // step the driver runs, else that step alone.
  static void AdoptPairs(LogicalDriveRecord& ld, const OperationActivity& info);
  static void StorePairs(LogicalDriveRecord& ld, const uint8_t* sources, const uint8_t* targets,
                         int count);
  static void ResetPairs(LogicalDriveRecord& ld);

  MpBackend& backend_;
};

}  // namespace orvik
