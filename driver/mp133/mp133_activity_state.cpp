// A logical drive's state and running operation as the driver reports them:
// the activity word of the adapter status, the progress counters, and what
// they mean as percent and time left.
#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/mp133/mp133_backend.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

constexpr size_t kMaxPairs = 32;

size_t KnownPairs(const LogicalDriveRecord& ld) {
  size_t n = 0;
  while (n < kMaxPairs && ld.sourceDrives[n] != 0xFF && ld.targetDrives[n] != 0xFF) ++n;
  return n;
}

int32_t ToInt32(double v) {
  if (!(v > double(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  if (!(v < double(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::max();
  return int32_t(v);  // truncates toward zero
}

}  // namespace

int32_t OperationPercent(uint32_t blocksDone, uint32_t totalBlocks, size_t pairs,
                         bool onFirstPair) {
  if (totalBlocks == 0) return 100;
  if (blocksDone > totalBlocks) return -1;
  double p = double(blocksDone) / double(totalBlocks) * 100.0;
  if (pairs == 2) p = onFirstPair ? p / 2 : p / 2 + 50;
  return ToInt32(p);
}

int32_t OperationSecondsRemaining(uint32_t blocksDone, uint32_t totalBlocks, uint32_t timeValue,
                                  size_t pairs, bool onFirstPair) {
  if (blocksDone == 0 || blocksDone > totalBlocks) return -1;
  // The driver counts the running step only; the second of two pairs is
  // expected to take as long as this one.
  double steps = pairs == 2 && onFirstPair ? 2.0 : 1.0;
  double t = timeValue;
  return ToInt32(t * (double(totalBlocks) / double(blocksDone)) * steps - t);
}

int Mp133Backend::ReadOperationProgress(const LogicalDriveRecord& ld,
                                        mp133::ActivityProgress* progress) {
  CommandReply reply;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_ACTIVITY_PROGRESS,
                    mp133::EncodeProgressRequest(uint32_t(ld.driverId)), &reply) != 0)
    return -1;
  std::optional<mp133::ActivityProgress> p = mp133::DecodeProgressReply(reply.payload);
  if (!p) return -1;
  *progress = *p;
  return 0;
}

int Mp133Backend::ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) {
  if (ld.driverId < 0 || size_t(ld.driverId) >= command_wire::kMaxLogicalDrives) return -1;
  command_wire::AdapterStatus status;
  if (ReadAdapterStatus(&status, true) != 0) return -1;
  size_t id = size_t(ld.driverId);
  *info = OperationActivity{};
  info->number = ld.number;
  info->state = status.logicalDriveStates[id];
  info->activity = status.ActivityCode(id);
  if (info->activity == command_wire::kActivityNone) return 0;

  mp133::ActivityProgress p;
  if (ReadOperationProgress(ld, &p) != 0) return -1;
  // The driver names drives by position; the pair lists hold client codes.
  const uint32_t busType = db() ? db()->FirstBusType() : kBusParallelAta;
  const uint8_t source = uint8_t(ToClientDriveCode(busType, p.currentSource));
  const uint8_t target = uint8_t(ToClientDriveCode(busType, p.currentTarget));
  size_t pairs = KnownPairs(ld);
  if (pairs == 0) {
    ld.sourceDrives[0] = source;
    ld.targetDrives[0] = target;
    pairs = 1;
  }
  const bool onFirstPair = ld.sourceDrives[0] == source;
  info->progress = OperationPercent(p.blocksDone, p.totalBlocks, pairs, onFirstPair);
  info->blocksDone = p.blocksDone;
  info->errorCount = p.errorCount;
  info->secondsRemaining =
      OperationSecondsRemaining(p.blocksDone, p.totalBlocks, p.timeValue, pairs, onFirstPair);
  info->source = p.currentSource;
  info->target = p.currentTarget;
  return 0;
}

}  // namespace orvik
