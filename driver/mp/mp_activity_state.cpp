// A logical drive's state and running operation with the MP driver: the
// status block, and the running step's counts (command 9) and what they
// mean.
#include <algorithm>
#include <cmath>
#include <limits>

#include "database/drive_selection.h"
#include "driver/mp/mp_backend.h"

namespace orvik {
namespace {

// Bounds the index in KnownPairs, whose loop would otherwise run on when no slot ends it.
constexpr size_t kMaxPairs = 32;

// Clamps before the cast, because converting a double outside the int32_t range is undefined. The
// comparisons are negated so that a NaN fails the first one and comes out as the minimum.
int32_t ToInt32(double v) {
  if (!(v > double(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  if (!(v < double(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::max();
  return int32_t(v);  // truncates toward zero
}

// Blocks per driver value, and the share of the pairs in it.
uint32_t AtLeastOne(uint32_t v) { return v == 0 ? 1 : v; }
// Integer division raised to at least 1, so callers may divide by it: value 4 with 2 pairs gives
// 2, value 1 with 2 pairs gives 0 and then 1.
double PairShare(uint32_t driverValue, size_t pairs) {
  return double(AtLeastOne(AtLeastOne(driverValue) / uint32_t(std::max<size_t>(pairs, 1))));
}

// Counts the leading complete pairs and stops at the first slot with a missing drive or the same
// drive on both sides; pairs after such a gap are not counted.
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

// Scales the elapsed time by the share of blocks done, then takes off the time already spent. With
// T = 160, value 2, 2 pairs, 40 done in 40 s: 160 / 40 * 40 - 40 = 120 s, which includes the
// second pair.
int32_t MpSecondsRemaining(uint32_t done, uint32_t total, uint32_t elapsed, uint32_t driverValue,
                           size_t pairs) {
  if (done == 0 || done > total) return -1;
  const uint32_t perValue = total / AtLeastOne(driverValue);
  double a = total;
  double b = done;
  // Past the first pair, E belongs to the running step alone, so its own blocks are compared: 120
  // done of 160 gives 80 / 40 * 40 - 40 = 40 s. The strict comparison also keeps b above zero.
  if (perValue < done) {
    a = perValue;
    b = double(done - perValue);
  }
  const double e = elapsed;
  return ToInt32(a / b * e / PairShare(driverValue, pairs) - e);
}

// A zero or negative `finished` means no earlier pair, and the step's own count stands. The
// product and sum are made in 64 bits so that the cap sees the real value instead of a wrapped
// one.
uint32_t MpBlocksDone(uint32_t stepDone, uint32_t total, uint32_t driverValue, int32_t finished) {
  if (finished <= 0) return stepDone;
  const uint64_t before = uint64_t(total / AtLeastOne(driverValue)) * uint64_t(finished);
  return uint32_t(std::min<uint64_t>(stepDone + before, std::numeric_limits<uint32_t>::max()));
}

int MpBackend::ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) {
  // The id indexes the status block's arrays below, so a record outside their range ends here
  // before a command is sent.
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
  if (info->activity == command_wire::kActivityNone) return 0;

  CommandReply reply;
  if (channel_.Send(__LINE__, mp::DRVCMD_MP_ACTIVITY_STATUS,
                    mp::EncodeActivityStatusRequest(uint32_t(ld.driverId)), &reply) != 0)
    return -1;
  std::optional<mp::ActivityProgress> p = mp::DecodeActivityProgress(reply.payload);
  if (!p) return -1;
  // The step counter runs two ahead of the finished pairs: step 3 means one pair done, and steps
  // up to 2 add nothing.
  const int32_t step = slots_[ld.number].opStep.load();
  const uint32_t done = MpBlocksDone(p->blocksDone, p->totalBlocks, ld.drivesPerSpan, step - 2);
  size_t pairs = KnownPairs(ld);
  // Without a known pair the driver's own source and target become the record's first one. If they
  // name two different drives, later calls then count one pair from the record.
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

}  // namespace orvik
