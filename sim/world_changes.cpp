// Changes to drives and logs from outside the driver commands' own model:
// control commands, and the drive commands that set states.
#include <algorithm>

#include "sim/world.h"

namespace orvik::sim {
namespace {
constexpr size_t kMaxEventLog = 1024;
constexpr uint64_t kDefaultDriveKiB = 80000000;
}  // namespace

// Each index is range-checked before it reaches the slot. Callers dereference drive(c, position)
// without a null test, relying on Ok from here.
Status World::CheckDrive(int c, int position) const {
  if (c < 0 || size_t(c) >= controllers_.size())
    return Status::Error("no controller " + std::to_string(c));
  if (position < 0 || position >= kPositions) return Status::Error("position must be 0 to 3");
  if (!controllers_[size_t(c)].drives[size_t(position)])
    return Status::Error("no drive at controller " + std::to_string(c) + " position " +
                         std::to_string(position));
  return Status::Ok();
}

Status World::SetDriveState(int c, int position, uint32_t state) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  if (state > 255) return Status::Error("state must be 0 to 255");
  // Steps are brought up to the clock first, so time already passed counts under the old state.
  Advance();
  SimDrive* d = drive(c, position);
  d->state = state;
  // Codes 0, 1 and 14 leave the drive's steps running; any other code, 13 and 255 included, ends
  // them.
  bool working = state == kDriveOnline || state == kDriveCritical || state == kDriveRebuilding;
  if (!working) EndStepsUsing(c, position);
  if (generationState_) generationState_->DriveStateSet(*this, c, position);
  return Status::Ok();
}

Status World::RemoveDrive(int c, int position) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  Advance();
  // Steps on the drive end while its slot is still filled; reset() then destroys the SimDrive, and
  // pointers got earlier from drive() dangle.
  EndStepsUsing(c, position);
  controllers_[size_t(c)].drives[size_t(position)].reset();
  if (generationState_) generationState_->DriveRemoved(*this, c, position);
  return Status::Ok();
}

// CheckDrive cannot serve here, since it demands a filled slot. Every check comes before
// emplace(), so a refused call changes nothing.
Status World::InsertDrive(int c, int position, uint64_t sizeKiB, uint32_t state) {
  if (c < 0 || size_t(c) >= controllers_.size())
    return Status::Error("no controller " + std::to_string(c));
  if (position < 0 || position >= kPositions) return Status::Error("position must be 0 to 3");
  auto& slot = controllers_[size_t(c)].drives[size_t(position)];
  if (slot) return Status::Error("a drive is already at that position");
  if (sizeKiB > 0x7FFFFFFF) return Status::Error("size must be below 2147483648 KiB");
  if (state > 255) return Status::Error("state must be 0 to 255");
  Advance();
  SimDrive& d = slot.emplace();
  d.position = position;
  d.sizeKiB = sizeKiB ? sizeKiB : kDefaultDriveKiB;
  d.model = "QB SIMULATED DRIVE";
  // inserted_ counts across all controllers, so a reused position gets a new serial: a first
  // insertion at controller 0, position 2 gives SIM0P2I1, the next one there SIM0P2I2.
  d.serial = "SIM" + std::to_string(c) + "P" + std::to_string(position) + "I" +
             std::to_string(++inserted_);
  d.firmware = "SIM1.00";
  d.state = state;
  if (generationState_) generationState_->DriveInserted(*this, c, position);
  return Status::Ok();
}

Status World::SetMediaErrors(int c, int position, uint32_t count) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  if (count > 0xFFFF) return Status::Error("count must be 0 to 65535");
  Advance();
  SimDrive* d = drive(c, position);
  // The count is a new total, not an increment: 5 to 8 adds 3, while 8 to 5 adds 0 and leaves
  // newErrors and the steps' errors alone.
  uint32_t added = count > d->mediaErrors ? count - d->mediaErrors : 0;
  if (added) {
    d->newErrors = true;
    for (Step& s : controllers_[size_t(c)].steps)
      if (s.Involves(position)) s.errors += added;
  }
  d->mediaErrors = count;
  // Older arrival times stay and only new entries get the current time: with 36 entries and a
  // count of 50, two are added and the last 12 errors only count. A lower count cuts the latest
  // entries, so reportedErrors is clamped to what is left.
  d->errorTimes.resize(std::min<size_t>(count, kErrorLogEntries), clock_.Now());
  d->reportedErrors = std::min(d->reportedErrors, d->errorTimes.size());
  if (added && generationState_) generationState_->MediaErrorsGrew(*this, c, position, added);
  return Status::Ok();
}

Status World::SetSmart(int c, int position, bool threshold) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  drive(c, position)->smartThreshold = threshold;
  return Status::Ok();
}

Status World::SetBadBlocks(int c, int position, std::vector<uint32_t> sectors) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  if (sectors.size() > 508) return Status::Error("a bad-block log holds at most 508 sectors");
  SimDrive* d = drive(c, position);
  // Replaces the whole list; an empty one clears it and still sets badBlocksChanged.
  d->badBlocks = std::move(sectors);
  d->badBlocksChanged = true;
  return Status::Ok();
}

Status World::AppendEvent(int c, const std::array<uint8_t, 16>& entry) {
  SimController* ctl = controller(c);
  if (!ctl) return Status::Error("no controller " + std::to_string(c));
  ctl->eventLog.push_back(entry);
  // One entry arrives per call, so dropping the oldest one is enough to hold the limit.
  if (ctl->eventLog.size() > kMaxEventLog) ctl->eventLog.erase(ctl->eventLog.begin());
  ctl->newEvents = true;
  return Status::Ok();
}

Status World::MakeHotSpare(int c, int position) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  SimDrive* d = drive(c, position);
  // A new drive in a lost member's place may become a spare too; the rebuild
  // onto it then keeps the member's place.
  if (d->state != kDriveReady && d->state != kDriveHotSpare)
    return Status::Error("only a ready drive becomes a hot spare");
  d->state = kDriveHotSpare;
  // The mark is the first byte of the position's drive record, so position 2 writes two record
  // sizes past the table's start.
  controllers_[size_t(c)]
      .ircd[mp133::kIrcdDriveTableOffset + mp133::kIrcdDriveRecordSize * size_t(position)] =
      mp133::kIrcdDriveHotSpare;
  return Status::Ok();
}

Status World::RestoreDrive(int c, int position) {
  if (Status s = CheckDrive(c, position); !s.ok()) return s;
  SimDrive* d = drive(c, position);
  bool member = false;
  // Membership is decoded from the IRCD sector, so without a valid header there every drive is
  // refused.
  for (const auto& v : LogicalDrives(c)) member = member || v.Uses(position);
  if (!member) return Status::Error("the drive belongs to no logical drive");
  if (d->state != kDriveFailed && d->state != kDriveOffline)
    return Status::Error("only a failed member is restored");
  d->state = kDriveOnline;
  return Status::Ok();
}

}  // namespace orvik::sim
