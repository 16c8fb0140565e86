// Rebuilds and consistency checks as the classic driver runs them: one per
// logical drive, over one member's share, at the world's speed; the status
// query reports them in per cent.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "sim/classic/classic_arrays.h"

namespace orvik::sim {
namespace {

bool IsIn(const std::vector<ClassicMember>& v, const ClassicMember& m) {
  return std::find(v.begin(), v.end(), m) != v.end();
}
void Forget(std::vector<ClassicMember>& v, const ClassicMember& m) {
  v.erase(std::remove(v.begin(), v.end(), m), v.end());
}

}  // namespace

int ClassicOperation::Progress() const {
  if (totalBlocks <= 0) return 100;
  return std::clamp(int(std::floor(100.0 * blocksDone / totalBlocks)), 0, 100);
}

const ClassicOperation* ClassicArrays::OperationOn(int id) const {
  for (const ClassicOperation& op : operations_)
    if (op.logicalDrive == id) return &op;
  return nullptr;
}

void ClassicArrays::EndOperationsOn(int id) {
  // A stopped or broken rebuild leaves its target in the slot, in state 14:
  // the next rebuild goes onto it again.
  operations_.erase(
      std::remove_if(operations_.begin(), operations_.end(),
                     [id](const ClassicOperation& op) { return op.logicalDrive == id; }),
      operations_.end());
}

int ClassicArrays::StartRebuild(World& world, int id) {
  world.Advance();
  ClassicLogicalDrive* ld = Find(id);
  if (!ld || !ld->Mirrored()) return EINVAL;
  return Rebuild(world, *ld, /*inPlaceAllowed=*/false);
}

// The target: the smallest hot spare of sufficient size on any controller,
// which takes the slot of the member not in sync; else a drive put into
// that slot after the failure (or the target of an interrupted rebuild).
// A mirror with every member in sync is re-mirrored onto the second member
// of its first pair.
int ClassicArrays::Rebuild(World& world, ClassicLogicalDrive& ld, bool inPlaceAllowed) {
  if (!ld.Mirrored()) return EINVAL;
  if (OperationOn(ld.id)) return EBUSY;
  std::optional<size_t> slot;
  for (size_t s = 0; s < ld.slots.size() && !slot; ++s)
    if (!InSync(world, ld.slots[s]) && InSync(world, ld.slots[s ^ 1])) slot = s;
  bool remirror = false;
  if (!slot) {
    int32_t state = LogicalDriveState(world, ld);
    if (state != int32_t(kLdOptimal) && state != int32_t(kLdCritical))
      return EINVAL;  // a pair lost
    slot = 1;
    remirror = true;
  }
  std::optional<ClassicMember>& place = ld.slots[*slot];
  SimDrive* current = place ? world.drive(place->controller, place->position) : nullptr;
  bool resumed = current && (current->state == kDriveRebuilding || inPlaceAllowed);
  bool inPlace = remirror || resumed || (current && IsIn(inserted_, *place));
  if (!remirror && !resumed) {
    std::optional<size_t> best;
    uint64_t bestSize = 0;
    for (size_t i = 0; i < spares_.size(); ++i) {
      const SimDrive* d = world.drive(spares_[i].controller, spares_[i].position);
      if (!d || d->state != kDriveHotSpare || d->sizeKiB < ld.ShareKiB()) continue;
      if (!best || d->sizeKiB < bestSize) {
        best = i;
        bestSize = d->sizeKiB;
      }
    }
    if (best) {
      ClassicMember spare = spares_[*best];
      if (current) {
        current->state = kDriveFailed;
        spares_[*best] = *place;  // the replaced drive takes the spare's entry
        Forget(inserted_, *place);
      } else {
        spares_.erase(spares_.begin() + long(*best));
      }
      place = spare;
      current = world.drive(spare.controller, spare.position);
      inPlace = true;
    }
  }
  if (!inPlace || !current) return ENODEV;
  current->state = kDriveRebuilding;
  ClassicOperation op;
  op.logicalDrive = ld.id;
  op.targetSlot = *slot;
  op.totalBlocks = double(ld.ShareKiB() * 2);
  op.lastAdvance = world.clock().Now();
  operations_.push_back(op);
  return 0;
}

int ClassicArrays::StartCheck(World& world, int id) {
  world.Advance();
  ClassicLogicalDrive* ld = Find(id);
  if (!ld || !ld->Mirrored()) return EINVAL;
  if (OperationOn(id)) return EBUSY;
  if (LogicalDriveState(world, *ld) != int32_t(kLdOptimal)) return EINVAL;
  ClassicOperation op;
  op.check = true;
  op.logicalDrive = id;
  op.totalBlocks = double(ld->ShareKiB() * 2);
  op.lastAdvance = world.clock().Now();
  operations_.push_back(op);
  return 0;
}

int ClassicArrays::Stop(World& world, int id, bool check) {
  world.Advance();
  if (!Find(id)) return EINVAL;
  const ClassicOperation* op = OperationOn(id);
  if (!op || op->check != check) return EINVAL;  // nothing of that kind runs
  EndOperationsOn(id);
  return 0;
}

int ClassicArrays::QueryStatus(const World& world, classic::ActivityBlock& b) const {
  const ClassicLogicalDrive* ld = Find(b.logicalDriveId);
  if (!ld) return EINVAL;
  b.progress = b.rebuildErrors = b.checkErrors = 0;
  if (const ClassicOperation* op = OperationOn(ld->id)) {
    b.status = op->check ? classic::kStatusChecking : classic::kStatusRebuilding;
    b.progress = op->Progress();
    (op->check ? b.checkErrors : b.rebuildErrors) = int32_t(op->errors);
    return 0;
  }
  b.status = LogicalDriveState(world, *ld);
  return 0;
}

void ClassicArrays::Advance(World& world) {
  double now = world.clock().Now();
  double speed = world.speed();
  for (size_t i = operations_.size(); i-- > 0;) {
    ClassicOperation& op = operations_[i];
    op.blocksDone += std::max(0.0, now - op.lastAdvance) * speed;
    op.lastAdvance = now;
    if (op.blocksDone < op.totalBlocks) continue;
    ClassicOperation done = op;
    operations_.erase(operations_.begin() + long(i));
    if (done.check) continue;
    ClassicLogicalDrive* ld = Find(done.logicalDrive);
    const auto& target = ld->slots[done.targetSlot];
    SimDrive* d = target ? world.drive(target->controller, target->position) : nullptr;
    if (d && d->state == kDriveRebuilding) d->state = kDriveOnline;
    if (target) Forget(inserted_, *target);
  }
}

}  // namespace orvik::sim
