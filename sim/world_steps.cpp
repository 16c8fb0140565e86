// Background operations: one drive-pair step at a time per pair of drives,
// advancing with the clock at `speed` blocks (512-byte sectors) per second.
#include <algorithm>
#include <cmath>

#include "sim/world.h"

namespace orvik::sim {
namespace {

// Models rebuilds and checks lazily: no timer runs, and progress is worked out from the clock when
// Advance is called. StartStep, StopStep and SetSpeed call it first, so they act on current state.
// StartStep validates a request and queues a Step; EndStep removes it, keeps its final figures in
// lastProgress and applies the result to drive states or mismatch counts. Progress does not
// advance anything: it reports a running step as last advanced, or else the stored result.
bool Contains(const std::vector<int>& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

mp133::ActivityProgress ProgressOf(const Step& s, int number, uint32_t completion,
                                   double timeValue) {
  mp133::ActivityProgress p;
  p.driverId = uint32_t(number);
  double done = std::min(s.blocksDone, s.totalBlocks);
  p.totalBlocks = uint32_t(s.totalBlocks);
  p.blocksDone = uint32_t(done);
  // An empty step counts as complete, which also avoids dividing by zero.
  double share = s.totalBlocks > 0 ? done / s.totalBlocks : 1.0;
  // Mismatches turn up in proportion to the work done: of 10 to find, 4 are reported at 45
  // percent.
  p.mismatchCount = uint32_t(std::floor(double(s.mismatchesToFind) * share));
  p.currentSource = uint32_t(s.source);
  p.currentTarget = uint32_t(s.target);
  // Clamped, because converting a negative double to an unsigned type is undefined.
  p.timeValue = uint32_t(std::max(0.0, timeValue));
  p.errorCount = s.errors;
  p.completion = completion;
  return p;
}

}  // namespace

Status World::StartStep(int c, uint32_t type, int source, int target, uint8_t ldId,
                        double blocksDone) {
  Advance();
  SimController* ctl = controller(c);
  if (!ctl) return Status::Error("no controller " + std::to_string(c));
  if (type > command_wire::kStepRebuildOptimal) return Status::Error("unknown step type");
  if (source < 0 || source >= kPositions || target < 0 || target >= kPositions || source == target)
    return Status::Error("a step needs two different drive positions");
  if (!drive(c, source) || !drive(c, target))
    return Status::Error("no drive at one of the positions");
  if (StepOn(c, source) || StepOn(c, target))
    return Status::Error("a step already runs on one of the drives");
  if (!InSync(c, source)) return Status::Error("the source drive is not online");

  Step s;
  s.type = type;
  s.source = source;
  s.target = target;
  s.started = s.lastAdvance = clock_.Now();

  if (type == command_wire::kStepCheck) {
    auto ld = FindLogicalDrive(c, ldId);
    if (!ld || !ld->Mirrored())
      return Status::Error("no mirrored logical drive " + std::to_string(ldId));
    int span = -1;
    for (size_t j = 0; j < ld->spans.size(); ++j)
      if (Contains(ld->spans[j], source) && Contains(ld->spans[j], target)) span = int(j);
    if (span < 0) return Status::Error("the drives are no mirror pair of the logical drive");
    if (!InSync(c, target)) return Status::Error("the target drive is not online");
    s.logicalDrives = {ld->number};
    s.totalBlocks = ld->spanSectors[size_t(span)];
    s.mismatchesToFind = ctl->pendingMismatches[size_t(ld->number)];
  } else {
    std::vector<LogicalDriveView> lds = LogicalDrives(c);
    const std::vector<int>* members = nullptr;
    for (const auto& v : lds)
      for (const auto& span : v.spans)
        if (v.Mirrored() && Contains(span, source) && !members) members = &span;
    if (!members) return Status::Error("the source drive is in no mirrored logical drive");
    std::vector<int> span = *members;
    if (!Contains(span, target)) {
      if (type == command_wire::kStepRebuildOptimal)
        return Status::Error("a rebuild of an optimal logical drive goes onto its mirror");
      for (const auto& v : lds)
        if (v.Uses(target)) return Status::Error("the target drive belongs to a logical drive");
      uint32_t ts = drive(c, target)->state;
      if (ts != kDriveHotSpare && ts != kDriveReady)
        return Status::Error("the target drive is neither a hot spare nor ready");
      // The member to replace: one that is not in sync, or an empty place.
      int replaced = -2;
      for (int p : span)
        if (p != source && !InSync(c, p)) replaced = p;
      if (replaced == -2 && int(span.size()) < 2) replaced = -1;
      if (replaced == -2) return Status::Error("no member of the mirror needs a rebuild");
      uint64_t needed = 0;
      for (const auto& v : lds)
        for (size_t j = 0; j < v.spans.size(); ++j)
          if (v.spans[j] == span)
            needed = std::max<uint64_t>(needed, uint64_t(v.starts[j]) + v.spanSectors[j]);
      if (drive(c, target)->sizeKiB * 2 < needed)
        return Status::Error("the target drive is too small");

      // The spare takes the member's place in the sector from the start.
      auto sector = mp133::DecodeIrcdSector(ctl->ircd);
      uint8_t srcCode = mp133::PositionToSectorCode(uint8_t(source));
      uint8_t oldCode =
          replaced >= 0 ? mp133::PositionToSectorCode(uint8_t(replaced)) : mp133::kIrcdNoDrive;
      uint8_t newCode = mp133::PositionToSectorCode(uint8_t(target));
      for (const auto& v : lds) {
        mp133::IrcdEntry& e = sector->entries[size_t(v.number)];
        for (size_t j = 0; j < v.spans.size(); ++j) {
          if (v.spans[j] != span) continue;
          auto& codes = e.spans[j].driveCodes;
          size_t dps = std::min<size_t>(e.drivesPerSpan, 4);
          if (std::find(codes.begin(), codes.begin() + long(dps), srcCode) ==
              codes.begin() + long(dps))
            continue;
          for (size_t k = 0; k < dps; ++k)
            if (codes[k] == oldCode) {
              codes[k] = newCode;
              break;
            }
        }
      }
      sector->driveUse[size_t(target)] = mp133::kIrcdDriveInUse;
      if (replaced >= 0) sector->driveUse[size_t(replaced)] = mp133::kIrcdDriveNotConfigured;
      ctl->ircd = mp133::EncodeIrcdSector(*sector);
      lds = LogicalDrives(c);
    }
    ctl->ircd[mp133::kIrcdDriveTableOffset + mp133::kIrcdDriveRecordSize * size_t(target)] =
        mp133::kIrcdDriveInUse;
    for (const auto& v : lds)
      for (size_t j = 0; j < v.spans.size(); ++j)
        if (Contains(v.spans[j], source) && Contains(v.spans[j], target)) {
          s.logicalDrives.push_back(v.number);
          s.totalBlocks += v.spanSectors[j];
        }
    drive(c, target)->state = kDriveRebuilding;
  }
  s.blocksDone = std::min(blocksDone, s.totalBlocks);
  for (int n : s.logicalDrives) ctl->lastProgress[size_t(n)].reset();
  ctl->steps.push_back(s);
  return Status::Ok();
}

Status World::StopStep(int c, int source, int target, uint8_t ldId) {
  Advance();
  SimController* ctl = controller(c);
  if (!ctl) return Status::Error("no controller " + std::to_string(c));
  auto& steps = ctl->steps;
  auto pick = [&](auto pred) { return std::find_if(steps.begin(), steps.end(), pred); };
  auto it = steps.end();
  if (ldId != mp133::kNoLogicalDrive)
    it = pick([&](const Step& s) { return Contains(s.logicalDrives, ldId); });
  if (it == steps.end())
    it = pick([&](const Step& s) { return s.source == source && s.target == target; });
  if (it == steps.end()) it = pick([&](const Step& s) { return s.Involves(source); });
  // Stopping what does not run is no error: the step may just have ended.
  if (it != steps.end()) EndStep(c, size_t(it - steps.begin()), command_wire::kCompletionAborted);
  return Status::Ok();
}

void World::EndStep(int c, size_t index, uint32_t completion) {
  SimController& ctl = controllers_[size_t(c)];
  Step s = ctl.steps[index];
  ctl.steps.erase(ctl.steps.begin() + long(index));
  double end = clock_.Now();
  if (completion == command_wire::kCompletionSucceeded && speed_ > 0) {
    // Lazily advanced: the step finished when its last block was done.
    end = std::min(end, s.lastAdvance);
  }
  for (int n : s.logicalDrives)
    ctl.lastProgress[size_t(n)] = ProgressOf(s, n, completion, end - s.started);
  if (completion != command_wire::kCompletionSucceeded) return;
  if (s.type == command_wire::kStepCheck) {
    bool correct = options_.correctMismatches != 0 || (ctl.settings[mp133::kSettingsMismatchByte] &
                                                       mp133::kSettingsCorrectMismatchesBit);
    if (correct)
      for (int n : s.logicalDrives) ctl.pendingMismatches[size_t(n)] = 0;
    return;
  }
  auto& t = ctl.drives[size_t(s.target)];
  if (t && t->state == kDriveRebuilding) t->state = kDriveOnline;
}

void World::EndStepsUsing(int c, int position) {
  auto& steps = controllers_[size_t(c)].steps;
  for (size_t i = steps.size(); i-- > 0;)
    if (steps[i].Involves(position)) EndStep(c, i, command_wire::kCompletionAborted);
}

void World::Advance() {
  double now = clock_.Now();
  for (size_t c = 0; c < controllers_.size(); ++c) {
    auto& steps = controllers_[c].steps;
    for (size_t i = steps.size(); i-- > 0;) {
      Step& s = steps[i];
      double dt = std::max(0.0, now - s.lastAdvance);
      double left = s.totalBlocks - s.blocksDone;
      if (speed_ > 0 && dt * speed_ >= left) {
        s.lastAdvance += left / speed_;
        s.blocksDone = s.totalBlocks;
      } else {
        s.blocksDone += dt * speed_;
        s.lastAdvance = now;
      }
      if (s.blocksDone >= s.totalBlocks) EndStep(int(c), i, command_wire::kCompletionSucceeded);
    }
  }
  if (generationState_) generationState_->Advance(*this);
}

void World::SetSpeed(double blocksPerSecond) {
  // The time so far counts at the old speed: 4 s at 1000 give 4000 blocks, even if the new speed
  // is 10000.
  Advance();
  speed_ = blocksPerSecond;
}

// The controller index must be valid. A number with neither a running step nor a stored result
// gets a default record with only the driver id filled in.
mp133::ActivityProgress World::Progress(int c, int number) const {
  const SimController& ctl = controllers_[size_t(c)];
  for (const Step& s : ctl.steps)
    if (Contains(s.logicalDrives, number))
      return ProgressOf(s, number, 0, clock_.Now() - s.started);
  if (number >= 0 && number < kLogicalDriveSlots && ctl.lastProgress[size_t(number)])
    return *ctl.lastProgress[size_t(number)];
  mp133::ActivityProgress p;
  p.driverId = uint32_t(number);
  return p;
}

}  // namespace orvik::sim
