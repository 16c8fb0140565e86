// Background operations of the MP driver, one drive-pair step at a time as
// the daemon commands them: command 8 starts or stops a step, 9 reports the
// current step, 10 the last ended one. Steps advance with the clock at the
// world's speed.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "driver/mp/wire/mp_transport.h"
#include "sim/mp/mp_arrays.h"

namespace orvik::sim {
namespace {

// Addresses are controller x 4 + position; the driver describes controller 0.
std::optional<int> PositionOf(uint32_t address) {
  // Address 4 would be the first drive of controller 1 and yields nullopt. A start turns that into
  // ENODEV, while a stop just matches no step with it.
  if (address >= uint32_t(kPositions)) return std::nullopt;
  return int(address);
}

// Converting a double beyond the range of uint32_t is undefined, so large values are clamped
// first. Fractions are cut off: 20.9 becomes 20.
uint32_t Saturated(double v) { return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v); }

// `why` may be null: command 8 passes none and answers with the errno alone, while
// StartDriverOperation needs the text for its Status.
int Refuse(std::string* why, int error, const char* text) {
  if (why) *why = text;
  return error;
}

}  // namespace

// The activity numbers differ from the operation numbers, because activity 0 means that nothing
// runs: operation 0 shows as 1, 1 as 2 and 2 as 3. The default branch is the re-mirroring, as
// StartStep admits no operation above it.
uint32_t MpStep::Activity() const {
  switch (operation) {
    case command_wire::kStepRebuild:
      return command_wire::kActivityRebuild;
    case command_wire::kStepCheck:
      return command_wire::kActivityCheck;
    default:
      return command_wire::kActivityRebuildOptimal;
  }
}

const MpLogicalDrive* MpArrays::Find(int number) const {
  for (const MpLogicalDrive& ld : drives_)
    if (ld.number == number) return &ld;
  return nullptr;
}

// The cast only takes off the const that Find puts on its result. This method is non-const, so the
// element itself may be changed.
MpLogicalDrive* MpArrays::FindMutable(int number) {
  return const_cast<MpLogicalDrive*>(Find(number));
}

// The first match is the only one, because StartStep refuses a second step on a logical drive. The
// pointer goes into steps_ and does not outlive a start or an end of a step.
const MpStep* MpArrays::StepOf(int number) const {
  for (const MpStep& s : steps_)
    if (s.logicalDrive == number) return &s;
  return nullptr;
}

// Every refusal comes before the first change to a state, a slot or the step list, so a refused
// start leaves the arrays as they were. Keep new checks above the changes. Stop is no operation
// here and would get EINVAL; RunActivityCommand handles it earlier.
int MpArrays::StartStep(World& world, uint32_t operation, int source, int target,
                        std::string* why) {
  if (operation > command_wire::kStepRebuildOptimal)
    return Refuse(why, EINVAL, "unknown operation");
  if (source == target) return Refuse(why, EINVAL, "source and target are one drive");
  // Past this check both drives are present, which the dereferences of ctl.drives[target] below
  // rely on.
  if (!Listed(world, source) || !Listed(world, target))
    return Refuse(why, ENODEV, "an address names no drive");
  for (const MpStep& s : steps_)
    if (s.Involves(source) || s.Involves(target))
      return Refuse(why, EBUSY, "a drive is already in a step");
  MpLogicalDrive* ld = nullptr;
  size_t sourceSlot = 0;
  // A lost slot still carries its position code, so it must not match: a new drive inserted there
  // holds none of the mirror's data and cannot be a source.
  for (MpLogicalDrive& l : drives_)
    for (size_t k = 0; k < l.slots.size(); ++k)
      if (l.slots[k].position == source && !l.slots[k].lost) {
        ld = &l;
        sourceSlot = k;
      }
  if (!ld || !ld->Mirrored() || !InSync(world, ld->slots[sourceSlot]))
    return Refuse(why, EINVAL, "the source is no in-sync member of a mirror");
  if (StepOf(ld->number)) return Refuse(why, EBUSY, "the logical drive is in a step");
  // Flipping the lowest bit gives the other slot of the pair: 2 gives 3, and 3 gives 2. This holds
  // only for mirrored kinds, which the check above has ensured.
  MpSlot& partner = ld->slots[sourceSlot ^ 1];
  bool targetIsPartner = partner.position == target && !partner.lost;
  // Holding also matches lost slots, so the loop looks for a slot that still has its drive. A new
  // drive at a lost slot's position is therefore free to be a target.
  const MpLogicalDrive* holder = Holding(target);
  bool targetInSlot = false;
  if (holder)
    for (const MpSlot& slot : holder->slots)
      if (slot.position == target && !slot.lost) targetInSlot = true;
  if (targetInSlot && !targetIsPartner)
    return Refuse(why, EINVAL, "the target is in another slot or logical drive");

  // A step covers one pair. Four slots make two pairs, so a RAID 10 of 80000000 KiB has 80000000 *
  // 2 / 2 = 80000000 blocks of 512 bytes per step.
  double pairs = double(std::max<size_t>(1, ld->slots.size() / 2));
  MpStep step;
  step.operation = operation;
  step.logicalDrive = ld->number;
  step.source = source;
  step.target = target;
  step.pairBlocks = std::floor(double(ld->sizeKiB) * 2 / pairs);
  step.started = step.lastAdvance = world.clock().Now();
  bool partnerInSync = InSync(world, partner);
  SimController& ctl = world.controllers()[kMpController];
  switch (operation) {
    case command_wire::kStepCheck:
      if (!targetIsPartner || !partnerInSync)
        return Refuse(why, EINVAL, "a check needs two in-sync partners");
      // The count is taken at the start and stays with the step. EndStep reports it only if the
      // check runs to its end.
      step.mismatches = ctl.pendingMismatches[size_t(ld->number)];
      break;
    case command_wire::kStepRebuildOptimal:
      if (LogicalDriveState(world, *ld) != kLdOptimal || !targetIsPartner)
        return Refuse(why, EINVAL, "re-mirroring needs an optimal mirror and the partner");
      ctl.drives[size_t(target)]->state = kDriveRebuilding;
      break;
    default:
      // A rebuild goes either in place, onto the partner that fell out of sync, or onto a drive
      // from outside the array. Only the second needs a size check: a drive of 1000 KiB offers
      // 2000 blocks, which must cover pairBlocks.
      if (targetIsPartner) {
        if (partnerInSync) return Refuse(why, EINVAL, "the target is in sync");
      } else {
        if (partnerInSync) return Refuse(why, EINVAL, "the source's partner is in sync");
        if (double(ctl.drives[size_t(target)]->sizeKiB) * 2 < step.pairBlocks)
          return Refuse(why, EINVAL, "the target is too small");
        // The new drive takes the partner's slot; the drive it replaces
        // leaves the array as a failed, unassigned drive.
        if (!partner.lost && Listed(world, partner.position))
          ctl.drives[size_t(partner.position)]->state = kDriveFailed;
        // `partner` is a reference into the slots, so this replaces the member at once. The old
        // drive must be failed before it: afterwards partner.position is the target, and the new
        // drive would be failed instead.
        partner = MpSlot{target, false};
      }
      ctl.drives[size_t(target)]->state = kDriveRebuilding;
  }
  // From here until this step ends, command 10 answers ENODATA. A refused start does not get this
  // far and keeps the previous result.
  lastResults_.erase(ld->number);
  steps_.push_back(step);
  return 0;
}

// The step is copied because the erase destroys it. On an abort the target keeps its state, so a
// drive left half rebuilt stays in kDriveRebuilding and does not pass as in sync.
void MpArrays::EndStep(World& world, size_t index, uint32_t result) {
  MpStep s = steps_[index];
  steps_.erase(steps_.begin() + long(index));
  SimController& ctl = world.controllers()[kMpController];
  // The entry can be empty when the step ends because its drive was removed, hence the test for a
  // drive before its state is read.
  auto& target = ctl.drives[size_t(s.target)];
  if (result == command_wire::kCompletionSucceeded && s.operation != command_wire::kStepCheck &&
      target && target->state == kDriveRebuilding)
    target->state = kDriveOnline;
  if (result == command_wire::kCompletionSucceeded && s.operation == command_wire::kStepCheck)
    ctl.pendingMismatches[size_t(s.logicalDrive)] = 0;
  // An aborted step reports no mismatches but keeps the errors it met.
  lastResults_[s.logicalDrive] = {result == command_wire::kCompletionSucceeded ? s.mismatches : 0,
                                  s.errors, result};
}

void MpArrays::AbortStepsOn(World& world, int position) {
  // EndStep erases by index, so the walk goes from the back: with two steps it visits 1, then 0,
  // and an erase moves no step that is still to come.
  for (size_t i = steps_.size(); i-- > 0;)
    if (steps_[i].Involves(position)) EndStep(world, i, command_wire::kCompletionAborted);
}

// Progress is the time since the last call times the current speed, capped at the step's size: 20
// s at 1000000 blocks per second give 20000000. At speed 0 a step with blocks left stays where it
// is.
void MpArrays::Advance(World& world) {
  double now = world.clock().Now();
  double speed = world.speed();
  for (size_t i = steps_.size(); i-- > 0;) {
    MpStep& s = steps_[i];
    double dt = std::max(0.0, now - s.lastAdvance);
    s.blocksDone = std::min(s.pairBlocks, s.blocksDone + dt * speed);
    s.lastAdvance = now;
    // EndStep erases the element behind `s`, so the reference must not be used after this call.
    if (s.blocksDone >= s.pairBlocks) EndStep(world, i, command_wire::kCompletionSucceeded);
  }
}

// Reads the state already set. A rebuilding drive must not abort its own step, and neither does a
// change between online and critical.
void MpArrays::DriveStateSet(World& world, int c, int position) {
  if (c != kMpController) return;
  uint32_t state = world.controllers()[kMpController].drives[size_t(position)]->state;
  if (!InSyncState(state) && state != kDriveRebuilding) AbortStepsOn(world, position);
}

void MpArrays::DriveRemoved(World& world, int c, int position) {
  if (c == kMpController) AbortStepsOn(world, position);
}

// Errors on the source and on the target go into the same counter.
void MpArrays::MediaErrorsGrew(World&, int c, int position, uint32_t added) {
  if (c != kMpController) return;
  for (MpStep& s : steps_)
    if (s.Involves(position)) s.errors += added;
}

// Scenario operations pass the same checks as command 8. A successful start appends its step, so
// steps_.back() is the one to give its initial progress, capped at its size. The first refusal
// ends the loop with an error.
Status MpArrays::StartScenarioOperations(World& world) {
  const Scenario& sc = world.scenario();
  for (size_t ci = 0; ci < sc.controllers.size(); ++ci)
    for (const ScenarioOperation& op : sc.controllers[ci].operations) {
      if (Status s =
              StartDriverOperation(world, int(ci), op.logicalDrive, op.kind, op.source, op.target);
          !s.ok())
        return Status::Error("scenario operation on controller " + std::to_string(ci) + ": " +
                             s.message());
      MpStep& started = steps_.back();
      started.blocksDone = std::min(started.pairBlocks, double(op.blocksDone));
    }
  return Status::Ok();
}

// A negative `logicalDrive` skips the membership check. Otherwise the source must belong to that
// number, and a mismatch is reported before StartStep looks at anything.
Status MpArrays::StartDriverOperation(World& world, int c, int logicalDrive, StepKind kind,
                                      int source, int target) {
  if (c != kMpController) return Status::Error("the MP driver runs operations on controller 0");
  uint32_t operation = kind == StepKind::kCheck            ? command_wire::kStepCheck
                       : kind == StepKind::kRebuildOptimal ? command_wire::kStepRebuildOptimal
                                                           : command_wire::kStepRebuild;
  const MpLogicalDrive* holder = Holding(source);
  if (logicalDrive >= 0 && (!holder || holder->number != logicalDrive))
    return Status::Error("the source is no member of logical drive " +
                         std::to_string(logicalDrive));
  std::string why;
  if (StartStep(world, operation, source, target, &why) != 0) return Status::Error(why);
  return Status::Ok();
}

CommandAnswer MpArrays::RunActivityCommand(World& world, const command_wire::ReceivedCommand& cmd) {
  if (cmd.command == mp::DRVCMD_MP_ACTIVITY_CONTROL) {
    auto c = mp::DecodeActivityControl(cmd.payload);
    if (!c) return {EINVAL, {}, 0};
    auto source = PositionOf(c->source), target = PositionOf(c->target);
    // Stop comes before the address check below, so it succeeds even with an address that names no
    // drive here. One matching drive is enough to end a step.
    if (c->operation == command_wire::kStepStop) {
      // Nothing running on these drives: nothing to stop, and no failure.
      for (size_t i = steps_.size(); i-- > 0;)
        if ((source && steps_[i].Involves(*source)) || (target && steps_[i].Involves(*target)))
          EndStep(world, i, command_wire::kCompletionAborted);
      return {0, mp::EncodeActivityControl(*c), 0};
    }
    if (!source || !target) return {ENODEV, {}, 0};
    int error = StartStep(world, c->operation, *source, *target);
    if (error) return {error, {}, 0};
    return {0, mp::EncodeActivityControl(*c), 0};
  }
  // Commands 9 and 10 both carry a logical drive number. An undecodable request and an unknown
  // number both give EINVAL.
  auto id = mp::DecodeDriverIdRequest(cmd.payload);
  const MpLogicalDrive* ld = id ? Find(int(*id)) : nullptr;
  if (!ld) return {EINVAL, {}, 0};
  if (cmd.command == mp::DRVCMD_MP_ACTIVITY_STATUS) {
    // Without a running step the answer is a success with the default progress, not an error.
    mp::ActivityProgress p;
    if (const MpStep* s = StepOf(ld->number)) {
      // The total is scaled by the driver value while blocksDone counts one pair only. For a RAID
      // 10 with value 2 the total is 160000000, yet the step ends at 80000000.
      p.totalBlocks = Saturated(double(ld->driverValue) * s->pairBlocks);
      p.blocksDone = Saturated(s->blocksDone);
      p.errorCount = s->errors;
      p.source = uint32_t(kMpController * kPositions + s->source);
      p.target = uint32_t(kMpController * kPositions + s->target);
      p.elapsedSeconds = Saturated(world.clock().Now() - s->started);
    }
    return {0, mp::EncodeActivityProgress(p), 0};
  }
  auto last = lastResults_.find(ld->number);
  if (last == lastResults_.end())
    return {ENODATA, {}, 0};  // no step has ended since the last start
  return {0, mp::EncodeActivityResult(last->second), 0};
}

}  // namespace orvik::sim
