// A logical drive's state and running operation as the driver reports them:
// the activity word of the adapter status, the progress counters, and what
// they mean as percent and time left.
#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/driver_facade.h"
#include "driver/mp133_backend.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Turns the driver's activity word and block counters into the state, running flags, percent and
// time left in a logical drive's record. RefreshLogicalDriveState calls ReadActivityInfo, which
// reads the adapter status and, only when an operation runs, gets counters from
// ReadOperationProgress for the percent and time formulas. The slot's opStep links the parts: it
// extends the running pair's count to the whole drive and shows whether a worker exists. A failed
// read returns before state, flags or progress in the record change.
constexpr size_t kMaxPairs = 32;

// Pairs fill the arrays from the front and 0xFF in either one ends the list; the bound is tested
// first, so index 32 is not read.
size_t KnownPairs(const LogicalDriveRecord& ld) {
  size_t n = 0;
  while (n < kMaxPairs && ld.sourceDrives[n] != 0xFF && ld.targetDrives[n] != 0xFF) ++n;
  return n;
}

// Casting a double outside the int32 range is undefined, so the value is clamped first. The
// negated comparisons also catch NaN, which becomes the minimum.
int32_t ToInt32(double v) {
  if (!(v > double(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  if (!(v < double(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::max();
  return int32_t(v);  // truncates toward zero
}

bool Running(uint32_t flag) { return flag != 0; }

}  // namespace

int32_t OperationPercent(uint32_t blocksDone, uint32_t totalBlocks, size_t pairs,
                         bool onFirstPair) {
  if (totalBlocks == 0) return 100;
  if (blocksDone > totalBlocks) return -1;
  double p = double(blocksDone) / double(totalBlocks) * 100.0;
  // With two pairs each covers half the scale: 500 of 1000 blocks gives 25 on the first pair and
  // 75 on the second. Other pair counts use the plain ratio.
  if (pairs == 2) p = onFirstPair ? p / 2 : p / 2 + 50;
  return ToInt32(p);
}

int32_t OperationSecondsRemaining(uint32_t blocksDone, uint32_t totalBlocks, uint32_t timeValue,
                                  uint32_t drivesPerSpan, size_t pairs) {
  // Zero blocks done would divide by zero below; a total of 0 also ends here, whatever blocksDone
  // is.
  if (blocksDone == 0 || blocksDone > totalBlocks) return -1;
  // A zero drive count would divide by zero; it stands for one drive.
  uint32_t d = drivesPerSpan == 0 ? 1 : drivesPerSpan;
  uint32_t perPair = pairs == 0 ? d : uint32_t(d / pairs);
  if (perPair == 0) return -1;
  uint32_t share = totalBlocks / d;
  double expected = totalBlocks;
  double done = blocksDone;
  // Past the first share, only the blocks beyond it are measured, against one share. With 1000
  // blocks, two drives, two pairs, 750 done and a timeValue of 60, share is 500 and 60 * (500 /
  // 250) / 1 - 60 leaves 60 seconds.
  if (blocksDone > share) {
    expected = share;
    done = blocksDone - share;
  }
  double t = timeValue;
  return ToInt32(t * (expected / done) / double(perPair) - t);
}

int Mp133Backend::ReadOperationProgress(const LogicalDriveRecord& ld,
                                        mp133::ActivityProgress* progress) {
  CommandReply reply;
  if (channel_.Send(__LINE__, mp133::DRVCMD_ACTIVITY_PROGRESS,
                    mp133::EncodeProgressRequest(uint32_t(ld.driverId)), &reply) != 0)
    return -1;
  std::optional<mp133::ActivityProgress> p = mp133::DecodeProgressReply(reply.payload);
  if (!p) return -1;
  *progress = *p;
  // The driver counts the running pair only; add the pairs already done.
  int32_t step = slots_[ld.number].opStep.load();
  if (step > 2) {
    // opStep is 2 while the first pair runs, so step 3 with two drives and 1000 blocks adds one
    // share of 500.
    uint32_t d = ld.drivesPerSpan == 0 ? 1 : ld.drivesPerSpan;
    progress->blocksDone += (progress->totalBlocks / d) * uint32_t(step - 2);
  }
  return 0;
}

int Mp133Backend::ReadActivityInfo(LogicalDriveRecord& ld, ActivityInfo* info) {
  if (ld.driverId < 0 || size_t(ld.driverId) >= mp133::kMaxLogicalDrives) return -1;
  mp133::AdapterStatus status;
  if (ReadAdapterStatus(&status, true) != 0) return -1;
  size_t id = size_t(ld.driverId);
  *info = ActivityInfo{};
  info->number = ld.number;
  info->state = status.logicalDriveStates[id];
  info->activity = status.ActivityCode(id);
  if (info->activity == mp133::kActivityNone) return 0;

  mp133::ActivityProgress p;
  if (ReadOperationProgress(ld, &p) != 0) return -1;
  size_t pairs = KnownPairs(ld);
  // Without known pairs, the pair the driver names is written into the record and counted as the
  // only one.
  if (pairs == 0) {
    ld.sourceDrives[0] = uint8_t(p.currentSource);
    ld.targetDrives[0] = uint8_t(p.currentTarget);
    pairs = 1;
  }
  info->progress =
      OperationPercent(p.blocksDone, p.totalBlocks, pairs, ld.sourceDrives[0] == p.currentSource);
  slots_[ld.number].activitySeen.store(1);
  info->blocksDone = p.blocksDone;
  info->errorCount = p.errorCount;
  info->secondsRemaining =
      OperationSecondsRemaining(p.blocksDone, p.totalBlocks, p.timeValue, ld.drivesPerSpan, pairs);
  info->currentSource = p.currentSource;
  info->currentTarget = p.currentTarget;
  return 0;
}

int Mp133Backend::RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build, bool* changed,
                                           bool* refresh) {
  *changed = false;
  if (ld.kind == SPARE_POOL_KIND) return 1;
  OperationSlot& slot = slots_[ld.number];
  LogicalDriveBefore before{ld.state, ld.rebuildRunning, ld.checkRunning};
  // At build the current step counts as already seen, so the next poll does not ask for a refresh
  // because of it.
  if (build) slot.stepSeen.store(slot.opStep.load());

  ActivityInfo info;
  int r = ReadActivityInfo(ld, &info);
  if (r != 0) return r;
  ld.state = info.state;

  ProgressLock* lock = facade_.services().progressLock;
  auto setProgress = [&](uint32_t percent) {
    if (lock)
      SetOperationProgress(*lock, ld, percent);
    else
      ld.progress = percent;
  };
  // 1: seen at build (or started here), 2: first seen by a poll cycle.
  auto seen = [&](uint32_t current) -> uint32_t { return build ? 1 : (current ? current : 2); };
  auto storeProgress = [&] {
    setProgress(uint32_t(info.progress));
    ld.blocksDone = info.blocksDone;
    ld.operationErrors = info.errorCount;
    ld.secondsRemaining = info.secondsRemaining;
  };
  switch (info.activity) {
    case mp133::kActivityNone:
      ld.rebuildRunning = 0;
      ld.checkRunning = 0;
      if (!ld.initRunning) setProgress(0);
      ld.blocksDone = 0;
      ld.secondsRemaining = -1;
      break;
    case mp133::kActivityRebuild:
    case mp133::kActivityRebuildOptimal:
      ld.rebuildRunning = seen(ld.rebuildRunning);
      // An operation the driver runs without a worker of ours (after a
      // restart) is taken over.
      if (slot.opStep.load() == 0) facade_.StartRebuild(ld, 1);
      ld.checkRunning = 0;
      storeProgress();
      break;
    case mp133::kActivityCheck:
      ld.checkRunning = seen(ld.checkRunning);
      if (slot.opStep.load() == 0) facade_.StartConsistencyCheck(ld);
      ld.rebuildRunning = 0;
      storeProgress();
      break;
    default:
      break;
  }
  if (build) return 0;

  if (ld.state != before.state || Running(ld.rebuildRunning) != Running(before.rebuildRunning) ||
      Running(ld.checkRunning) != Running(before.checkRunning))
    *changed = true;
  if (ReportLogicalDriveChanges(ld, before, info) != 0) return -1;
  int32_t step = slot.opStep.load();
  // A step above 2 means a second or later pair has started. *refresh is only ever set here, so
  // the caller must initialize it.
  if (step != slot.stepSeen.load()) {
    if (step > 2) *refresh = true;
    slot.stepSeen.store(step);
  }
  // Cleared only after the report call, so the error count of an operation that has just ended is
  // still in the record during it.
  if (info.activity == mp133::kActivityNone) ld.operationErrors = 0;
  return 0;
}

int Mp133Backend::ReportLogicalDriveChanges(LogicalDriveRecord& /*ld*/,
                                            const LogicalDriveBefore& /*before*/,
                                            const ActivityInfo& /*info*/) {
  // The texts, events and activity records of these changes belong to the
  // background-operation reports, which are not built yet.
  return 0;
}

}  // namespace orvik
