// A logical drive's state and running operation with the MP driver: the
// status block, the running step's counts (command 9) and what they mean,
// and the refresh that notices operations starting and ending.
#include <algorithm>
#include <cmath>
#include <limits>

#include "database/drive_selection.h"
#include "driver/mp/mp_backend.h"
#include "driver/shared/drive_state_change.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

constexpr size_t kMaxPairs = 32;

int32_t ToInt32(double v) {
  if (!(v > double(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  if (!(v < double(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::max();
  return int32_t(v);  // truncates toward zero
}

// Blocks per driver value, and the share of the pairs in it.
uint32_t AtLeastOne(uint32_t v) { return v == 0 ? 1 : v; }
double PairShare(uint32_t driverValue, size_t pairs) {
  return double(AtLeastOne(AtLeastOne(driverValue) / uint32_t(std::max<size_t>(pairs, 1))));
}

size_t KnownPairs(const LogicalDriveRecord& ld) {
  size_t n = 0;
  while (n < kMaxPairs && ld.sourceDrives[n] != kNoDrive && ld.targetDrives[n] != kNoDrive &&
         ld.sourceDrives[n] != ld.targetDrives[n])
    ++n;
  return n;
}

}  // namespace

int32_t MpOperationPercent(uint32_t done, uint32_t total, uint32_t driverValue, size_t pairs) {
  if (total == 0) return 100;
  if (done > total) return -1;
  return ToInt32(double(done) / double(total) * 100.0 * PairShare(driverValue, pairs));
}

int32_t MpSecondsRemaining(uint32_t done, uint32_t total, uint32_t elapsed, uint32_t driverValue,
                           size_t pairs) {
  if (done == 0 || done > total) return -1;
  const uint32_t perValue = total / AtLeastOne(driverValue);
  double a = total;
  double b = done;
  if (perValue < done) {
    a = perValue;
    b = double(done - perValue);
  }
  const double e = elapsed;
  return ToInt32(a / b * e / PairShare(driverValue, pairs) - e);
}

uint32_t MpBlocksDone(uint32_t stepDone, uint32_t total, uint32_t driverValue, int32_t finished) {
  if (finished <= 0) return stepDone;
  const uint64_t before = uint64_t(total / AtLeastOne(driverValue)) * uint64_t(finished);
  return uint32_t(std::min<uint64_t>(stepDone + before, std::numeric_limits<uint32_t>::max()));
}

int MpBackend::ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) {
  if (ld.driverId < 0 || size_t(ld.driverId) >= mp::kStatusEntries) return -1;
  mp::StatusBlock status;
  if (ReadStatusBlock(&status) != 0) return -1;
  const size_t id = size_t(ld.driverId);
  *info = OperationActivity{};
  info->number = ld.number;
  info->state = status.logicalDriveStates[id];
  info->activity = status.activities[id];
  // Nothing runs, or a worker is between two pairs: the refresh tells
  // which from the slot, without waiting here.
  if (info->activity == mp::kActivityNone) return 0;

  CommandReply reply;
  if (channel_.Send(__LINE__, mp::DRVCMD_MP_ACTIVITY_STATUS,
                    mp::EncodeActivityStatusRequest(uint32_t(ld.driverId)), &reply) != 0)
    return -1;
  std::optional<mp::ActivityProgress> p = mp::DecodeActivityProgress(reply.payload);
  if (!p) return -1;
  const int32_t step = slots_[ld.number].opStep.load();
  const uint32_t done = MpBlocksDone(p->blocksDone, p->totalBlocks, ld.drivesPerSpan, step - 2);
  size_t pairs = KnownPairs(ld);
  if (pairs == 0) {
    ld.sourceDrives[0] = uint8_t(p->source);
    ld.targetDrives[0] = uint8_t(p->target);
    pairs = 1;
  }
  info->progress = MpOperationPercent(done, p->totalBlocks, ld.drivesPerSpan, pairs);
  info->secondsRemaining =
      MpSecondsRemaining(done, p->totalBlocks, p->elapsedSeconds, ld.drivesPerSpan, pairs);
  info->blocksDone = done;
  info->errorCount = p->errorCount;
  info->source = p->source;
  info->target = p->target;
  return 0;
}

int MpBackend::RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build, bool* changed,
                                        bool* refresh) {
  if (changed) *changed = false;
  if (ld.kind == SPARE_POOL_KIND || ld.number == kSparePoolNumber) return 1;
  if (ld.number >= kOperationSlots) return -1;
  OperationSlot& slot = slots_[ld.number];
  const uint32_t stateBefore = ld.state;
  const uint32_t rebuildBefore = ld.rebuildRunning;
  const uint32_t checkBefore = ld.checkRunning;
  if (build) slot.stepSeen.store(slot.opStep.load());

  OperationActivity info;
  if (int r = ReadActivityInfo(ld, &info); r != 0) return r;
  ld.state = info.state;

  ProgressLock* lock = context_.services.progressLock;
  auto setProgress = [&](uint32_t percent) {
    if (lock)
      SetOperationProgress(*lock, ld, percent);
    else
      ld.progress = percent;
  };
  auto storeProgress = [&] {
    setProgress(uint32_t(info.progress));
    ld.blocksDone = info.blocksDone;
    ld.operationErrors = info.errorCount;
    ld.secondsRemaining = info.secondsRemaining;
  };
  // An operation the driver runs without a worker of ours (after a restart,
  // or started by other means) is taken over; at build without the
  // facade's refresh, since the database is being made.
  auto takeOver = [&](bool rebuild) {
    if (!slots_.Idle(ld.number)) return;
    if (build) {
      ld.operationOrigin = 1;
      rebuild ? operations_.StartRebuild(ld) : operations_.StartConsistencyCheck(ld);
    } else {
      rebuild ? context_.starter.StartRebuild(ld, 1) : context_.starter.StartConsistencyCheck(ld);
    }
  };
  // 1: seen at build (or started here), 2: seen by a poll cycle; a start
  // of ours is thus reported by the next poll cycle.
  const uint32_t seen = build ? 1 : 2;
  const WorkerKind worker = slot.opStep.load() != 0 ? slot.kind.load() : WorkerKind::kNone;
  // A worker between two pairs: the driver shows nothing until the next
  // step starts, and the operation has not ended.
  const bool betweenPairs = info.activity == mp::kActivityNone &&
                            ((worker == WorkerKind::kRebuild && ld.rebuildRunning != 0) ||
                             (worker == WorkerKind::kCheck && ld.checkRunning != 0));
  switch (info.activity) {
    case mp::kActivityNone:
      if (betweenPairs) break;
      ld.rebuildRunning = 0;
      ld.checkRunning = 0;
      setProgress(0);
      ld.blocksDone = 0;
      ld.secondsRemaining = -1;
      break;
    case mp::kActivityRebuild:
    case mp::kActivityRebuildOptimal:
      ld.rebuildRunning = seen;
      ld.checkRunning = 0;
      storeProgress();
      takeOver(true);
      break;
    case mp::kActivityCheck:
      ld.checkRunning = seen;
      ld.rebuildRunning = 0;
      storeProgress();
      takeOver(false);
      break;
    default:
      break;
  }
  if (build) return 0;

  if (ld.state != stateBefore || ld.rebuildRunning != rebuildBefore ||
      ld.checkRunning != checkBefore) {
    if (changed) *changed = true;
  }
  if (ld.state != stateBefore) ReportStateChange(ld, stateBefore);
  const std::string name = LogicalDriveDisplayName(ld);
  if (ld.rebuildRunning != rebuildBefore) {
    if (ld.rebuildRunning != 0)
      log_.LogMessage(kMpModule, __LINE__, SEVERITY_INFO, "%s was started on %s", "Rebuilding",
                      name.c_str());
    else
      ReportOperationEnd(ld, true);
  }
  if (ld.checkRunning != checkBefore) {
    if (ld.checkRunning != 0)
      log_.LogMessage(kMpModule, __LINE__, SEVERITY_INFO, "%s was started on %s",
                      "Check Consistency", name.c_str());
    else
      ReportOperationEnd(ld, false);
  }
  const int32_t step = slot.opStep.load();
  if (step != slot.stepSeen.load()) {
    if (step > 2 && refresh) *refresh = true;
    slot.stepSeen.store(step);
  }
  if (info.activity == mp::kActivityNone && !betweenPairs) ld.operationErrors = 0;
  return 0;
}

void MpBackend::ReportStateChange(const LogicalDriveRecord& ld, uint32_t before) {
  ReportLogicalDriveStateChange(log_, kMpModule, context_.services.events, ld, before);
}

}  // namespace orvik
