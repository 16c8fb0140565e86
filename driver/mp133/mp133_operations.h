// Rebuilds and consistency checks of mirrored logical drives with the MP133
// driver: the daemon splits each into drive pairs and a worker thread tells
// the driver to start one pair after the other, following the adapter
// status until the driver has finished it. The start and stop operations
// behind the facade, the activity control command, and the worker.
//
// Drive codes in the pair lists are the drives' addresses as clients see
// them (DriveAddress); the driver's commands take position codes.
//
// Locking: every call expects the caller to hold the database lock, and
// may release it while it waits for a worker (see OperationSlots).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "database/config_database.h"
#include "driver/shared/operation_tuning.h"
#include "driver/shared/operation_slots.h"

namespace orvik {

class Mp133Backend;

// Results of the start operations besides 0 and -1.
inline constexpr int kSparePoolRefused = -2;
inline constexpr int kNoPairsFormed = -3;
inline constexpr int kNoPairOrSource = -99;

// What a worker is started with: the start record and the pair record.
struct WorkerOrders {
  size_t slot = 0;  // the logical drive's number
  int32_t driverId = 0;
  uint8_t activity = 0;  // 1 rebuild, 2 consistency check, 3 rebuild of an optimal drive
  uint32_t ldState = 0;
  uint32_t correctMismatches = 0;
  std::array<uint8_t, 32> sources{};
  std::array<uint8_t, 32> targets{};
  // The driver already runs the first pair: follow it without a start step.
  bool alreadyRunning = false;
  uint32_t busType = 0;  // of the first controller, for the drive codes
  // The slots the worker's opStep covers: the logical drive, or for a
  // rebuild every logical drive on its first span.
  std::vector<size_t> owned;
};

class Mp133Operations {
 public:
  explicit Mp133Operations(Mp133Backend& backend) : backend_(backend) {}

  // 0 started; -1 driver failure, an operation already running or members
  // not online; -2 the spare pool; -3 no pairs could be formed; -99 no pair
  // or no source drive. With checkRunning (or rebuildRunning) already set
  // the driver runs the operation: it is taken over, not started again.
  int StartConsistencyCheck(LogicalDriveRecord& ld);
  int StartRebuild(LogicalDriveRecord& ld);
  // Onto `target`, from the drive FindRebuildSource gives.
  int StartDriveRebuild(PhysicalDriveRecord& target);
  // 0 stopped and reported; -1 nothing of the kind runs or the driver
  // cannot be read; -2 the spare pool.
  int StopConsistencyCheck(LogicalDriveRecord& ld);
  int StopRebuild(LogicalDriveRecord& ld);

  // Command 11. Source and target are client drive codes. Step type 3 with
  // id 0xFF finds the logical drive itself: the first on the source drive's
  // span that runs a rebuild; then it waits until that logical drive's
  // activity has ended. 0, or -1. `held` is the caller's hold of the lock.
  // `error` gets the errno when the driver did not take the command.
  int ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t stepType, uint32_t source,
                      uint32_t target, uint8_t id, int* error = nullptr);

 private:
  enum class StepEnd { kDone, kFailed, kStopRequested, kShutdown };

  // Launches the worker and waits until its first step is under way; false
  // when it never got there.
  bool LaunchWorker(WorkerOrders orders);
  // After an announced start that did not happen: the line that says so.
  void ReportNotStarted(const LogicalDriveRecord& ld, const char* word, int error);
  // A stop the driver did not take: logged; -1.
  int ReportNotStopped(const std::string& name, const char* word, int error);
  void OperationThread(WorkerOrders orders);
  StepEnd FollowStep(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& orders,
                     uint32_t sourcePosition);
  std::chrono::milliseconds StepPoll() const;

  // Rebuilds work on the logical drive of the first member.
  LogicalDriveRecord& RebuildOwner(LogicalDriveRecord& ld);
  // The numbers of the logical drives on the first span of `ld`, `ld`'s
  // own first; just `ld` without a span.
  std::vector<size_t> SpanSlots(const LogicalDriveRecord& ld);
  bool AnyBusy(const std::vector<size_t>& slots);
  bool MembersOnline(const LogicalDriveRecord& ld);
  uint32_t CorrectMismatches();
  // Stores the first `count` pairs, the rest 0xFF.
  static void StorePairs(LogicalDriveRecord& ld, const uint8_t* sources, const uint8_t* targets,
                         int count);
  static int StoredPairs(const LogicalDriveRecord& ld);
  static void ResetPairs(LogicalDriveRecord& ld);

  Mp133Backend& backend_;
};

}  // namespace orvik
