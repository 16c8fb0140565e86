/*
 * Builds the classic driver's tables from a scenario and keeps them in step with the drives in the
 * World. Slots, spares and queues hold only a controller and position; presence, state and size
 * are looked up in the World on each call, so a changed drive shows up without any copying here.
 * FromScenario loads logical drives, then spares, then operations, because each step reads what
 * the one before it stored. The hot-plug, state and media-error callbacks then end operations,
 * refill slots or spares and queue error reports, which TakeErrorEntry drains.
 */
#include "sim/classic/classic_arrays.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

namespace orvik::sim {
namespace {

using Json = nlohmann::ordered_json;

bool Contains(const std::vector<ClassicMember>& v, const ClassicMember& m) {
  return std::find(v.begin(), v.end(), m) != v.end();
}

}  // namespace

// Mirrors store everything twice, so only half the slots add capacity: 20000000 KiB over four
// slots is 10000000 each for RAID 10 but 5000000 for RAID 0. With no slots, or a mirror of one
// slot, the divisor is 0 and the whole size is returned.
uint64_t ClassicLogicalDrive::ShareKiB() const {
  size_t n = slots.size();
  size_t divisor = Mirrored() ? n / 2 : n;
  return divisor ? sizeKiB / divisor : sizeKiB;
}

// An empty slot never equals a member, so gaps are passed over while still counting towards the
// index.
std::optional<size_t> ClassicLogicalDrive::SlotOf(const ClassicMember& m) const {
  for (size_t s = 0; s < slots.size(); ++s)
    if (slots[s] == m) return s;
  return std::nullopt;
}

Result<std::unique_ptr<ClassicArrays>> ClassicArrays::FromScenario(World& world) {
  auto arrays = std::make_unique<ClassicArrays>();
  const Scenario& s = world.scenario();
  // Collected across all controllers before the spares are chosen, because a slot may name a drive
  // of another controller.
  std::vector<ClassicMember> members;
  for (const ScenarioController& c : s.controllers)
    for (const ScenarioLogicalDrive& sl : c.logicalDrives) {
      ClassicLogicalDrive ld;
      ld.id = sl.number;
      ld.kind = sl.kind;
      ld.stripeKiB = sl.stripeKiB;
      ld.sizeKiB = sl.sizeKiB;
      ld.driverValue = sl.driverValue;
      ld.slots = sl.members;
      ld.mounts = sl.mounts;
      for (const auto& m : ld.slots)
        if (m) members.push_back(*m);
      arrays->drives_.push_back(ld);
    }
  // Fixes the table order by id, whichever controller declared the logical drive.
  std::sort(arrays->drives_.begin(), arrays->drives_.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  // Every drive in no logical drive is in the spare table, controller by
  // controller, in position order.
  for (size_t c = 0; c < world.controllers().size(); ++c)
    for (int p = 0; p < kPositions; ++p) {
      // The drive's state is not looked at here: a failed drive outside all logical drives is
      // listed too, and Rebuild skips entries that are not hot spares.
      ClassicMember m{int(c), p};
      if (world.drive(int(c), p) && !Contains(members, m)) arrays->spares_.push_back(m);
    }
  // Runs last, since a rebuild may need to take a spare for a slot whose drive is absent.
  for (size_t c = 0; c < s.controllers.size(); ++c)
    for (const ScenarioOperation& op : s.controllers[c].operations) {
      // The pointer stays good through the start, which changes slots and spares but never adds to
      // or reorders the logical drives.
      ClassicLogicalDrive* ld = arrays->Find(op.logicalDrive);
      bool check = op.kind == StepKind::kCheck;
      int error = !ld     ? EINVAL
                  : check ? arrays->StartCheck(world, op.logicalDrive)
                          : arrays->Rebuild(world, *ld, /*inPlaceAllowed=*/true);
      if (error)
        return Status::Error("scenario operation on logical drive " +
                             std::to_string(op.logicalDrive) + " cannot start: " +
                             (check ? "a check needs an optimal mirror"
                                    : "a rebuild needs a degraded mirror and a drive to go onto"));
      // Both start paths append their operation on success, so the last element is the one just
      // started. Progress 40 on 40000000 blocks sets 16000000 as done.
      ClassicOperation& started = arrays->operations_.back();
      started.blocksDone = started.totalBlocks * op.progress / 100.0;
    }
  return arrays;
}

ClassicLogicalDrive* ClassicArrays::Find(int id) {
  for (ClassicLogicalDrive& ld : drives_)
    if (ld.id == id) return &ld;
  return nullptr;
}

const ClassicLogicalDrive* ClassicArrays::Find(int id) const {
  // The cast lets both overloads share one search; the other one only reads, and the result
  // becomes const again on return.
  return const_cast<ClassicArrays*>(this)->Find(id);
}

ClassicLogicalDrive* ClassicArrays::Holding(const ClassicMember& m) {
  for (ClassicLogicalDrive& ld : drives_)
    if (ld.SlotOf(m)) return &ld;
  return nullptr;
}

// An unknown id, a slot out of range and an empty slot all give the same nullopt.
std::optional<ClassicMember> ClassicArrays::MemberAt(int id, int slot) const {
  const ClassicLogicalDrive* ld = Find(id);
  if (!ld || slot < 0 || size_t(slot) >= ld->slots.size()) return std::nullopt;
  return ld->slots[size_t(slot)];
}

// A critical drive still holds current data and counts; a rebuilding, failed or absent one does
// not. The controller and position must be valid indexes, as they are used unchecked.
bool ClassicArrays::InSync(const World& world, const std::optional<ClassicMember>& m) const {
  if (!m) return false;
  const auto& d = world.controllers()[size_t(m->controller)].drives[size_t(m->position)];
  return d && (d->state == kDriveOnline || d->state == kDriveCritical);
}

// The MP133 rule on the slot pairs: RAID 0 is optimal or offline; a mirror
// is offline when a pair has no member in sync, degraded when some member
// is not, critical when all are and one is critical.
int32_t ClassicArrays::LogicalDriveState(const World& world, const ClassicLogicalDrive& ld) const {
  bool allInSync = true, anyCritical = false, pairLost = false;
  for (size_t s = 0; s < ld.slots.size(); ++s) {
    if (InSync(world, ld.slots[s])) {
      // Both dereferences rely on InSync having returned true, which means the slot is filled and
      // its drive present.
      const ClassicMember& m = *ld.slots[s];
      if (world.controllers()[size_t(m.controller)].drives[size_t(m.position)]->state ==
          kDriveCritical)
        anyCritical = true;
    } else {
      allInSync = false;
      // Each pair is judged once, at its odd slot, when both halves can be looked up. In a RAID 10
      // of four, losing slots 1 and 2 leaves each pair a member, but losing 2 and 3 loses a pair.
      if (ld.Mirrored() && s % 2 == 1 && !InSync(world, ld.slots[s - 1])) pairLost = true;
    }
  }
  if (!ld.Mirrored())
    return allInSync ? (anyCritical ? int32_t(kLdCritical) : int32_t(kLdOptimal))
                     : classic::kStatusOffline;
  // Must come before the degraded test, because a lost pair has cleared allInSync as well.
  if (pairLost) return classic::kStatusOffline;
  if (!allInSync) return int32_t(kLdDegraded);
  return anyCritical ? int32_t(kLdCritical) : int32_t(kLdOptimal);
}

classic::DriveEntry ClassicArrays::Entry(const World& world, const ClassicMember& m) const {
  classic::DriveEntry e;
  // Address and controller are filled before the presence check, so an absent drive still tells
  // which position it belongs to.
  e.address = classic::AddressOfPosition(m.position);
  e.controller = uint8_t(m.controller);
  const auto& d = world.controllers()[size_t(m.controller)].drives[size_t(m.position)];
  if (!d) {
    e.state = kDriveFailed;  // a drive that left: presence bytes 0
    return e;
  }
  e.model = d->model;
  e.serial = d->serial;
  e.firmware = d->firmware;
  e.transferMode = d->transferMode;
  e.state = d->state;
  // Sizes go out in 512-byte sectors, two to a KiB: 20000000 KiB becomes 40000000.
  e.sizeSectors = uint32_t(d->sizeKiB * 2);
  e.presentFlag = e.presentFlagA = e.presentFlagB = 1;
  return e;
}

classic::ConfigTable ClassicArrays::ConfigTable(const World& world) const {
  classic::ConfigTable t;
  t.entryCount = uint8_t(drives_.size());
  // The version goes out as a character, so 4 is sent as '4'; one character has room for 0 to 9
  // only.
  t.ircdMajorDigit = uint8_t('0' + world.scenario().ircdMajor);
  t.ircdMinorDigit = uint8_t('0' + world.scenario().ircdMinor);
  for (size_t k = 0; k < drives_.size() && k < classic::kLogicalDriveEntries; ++k) {
    const ClassicLogicalDrive& ld = drives_[k];
    classic::LogicalDriveEntry& e = t.entries[k];
    e.kind = uint32_t(ld.kind);
    e.stripeSectors = ld.stripeKiB * 2;
    e.driverValue = ld.driverValue;
    e.slotCount = int32_t(ld.slots.size());
    e.sizeSectors = uint32_t(ld.sizeKiB * 2);
    e.id = ld.id;
    // An empty slot keeps its default entry instead of being closed up, so a slot index here means
    // the same as in MemberAt and in error entries.
    for (size_t s = 0; s < ld.slots.size() && s < classic::kDriveSlots; ++s)
      if (ld.slots[s]) e.slots[s] = Entry(world, *ld.slots[s]);
  }
  return t;
}

classic::SpareTable ClassicArrays::SpareTable(const World& world) const {
  classic::SpareTable t;
  // The scenario may leave more unassigned drives than the table has room for; the count is capped
  // first and then bounds the loop.
  t.count = uint8_t(std::min(spares_.size(), classic::kSpareEntries));
  for (size_t i = 0; i < t.count; ++i) t.entries[i] = Entry(world, spares_[i]);
  return t;
}

std::optional<classic::ErrorEntry> ClassicArrays::TakeErrorEntry(const World&) {
  while (!errorQueue_.empty()) {
    // Taken as a copy, because pop_front destroys the element that front refers to.
    ClassicMember m = errorQueue_.front();
    errorQueue_.pop_front();
    // A drive that left its logical drive since has nothing to report.
    const ClassicLogicalDrive* ld = Holding(m);
    if (!ld) continue;
    // Holding found the drive through SlotOf, so the second lookup has a value. The entry carries
    // the slot index, not the drive's position.
    return classic::ErrorEntry{classic::kErrorEntryNewErrors, ld->id, int32_t(*ld->SlotOf(m))};
  }
  return std::nullopt;
}

void ClassicArrays::DriveStateSet(World& world, int c, int position) {
  const SimDrive* d = world.drive(c, position);
  // Losing any member this way ends the operation, not just losing the rebuild target. Rebuilding
  // counts as working, or setting that state would end the rebuild.
  bool working =
      d->state == kDriveOnline || d->state == kDriveCritical || d->state == kDriveRebuilding;
  if (ClassicLogicalDrive* ld = Holding({c, position}); ld && !working) EndOperationsOn(ld->id);
}

void ClassicArrays::DriveRemoved(World&, int c, int position) {
  // The slot or spare entry is left alone and reads as absent from now on. The queue and inserted_
  // entries must go, or the next drive in this position would inherit an error report or count as
  // newly inserted.
  ClassicMember m{c, position};
  if (ClassicLogicalDrive* ld = Holding(m)) EndOperationsOn(ld->id);
  errorQueue_.erase(std::remove(errorQueue_.begin(), errorQueue_.end(), m), errorQueue_.end());
  inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), m), inserted_.end());
}

void ClassicArrays::DriveInserted(World& world, int c, int position) {
  ClassicMember m{c, position};
  SimDrive* d = world.drive(c, position);
  if (Holding(m)) {
    // The removed member's slot is present again; the drive holds no data
    // of the array yet.
    d->state = kDriveFailed;
    // Lets Rebuild use this failed drive when no spare fits; without the mark a started rebuild
    // would answer ENODEV.
    inserted_.push_back(m);
    return;
  }
  d->state = kDriveHotSpare;
  // A spare pulled and put back finds its position still listed and keeps that entry, so the table
  // gains no duplicate.
  if (!Contains(spares_, m) && spares_.size() < classic::kSpareEntries) spares_.push_back(m);
}

void ClassicArrays::MediaErrorsGrew(World&, int c, int position, uint32_t added) {
  ClassicMember m{c, position};
  ClassicLogicalDrive* ld = Holding(m);
  if (!ld) return;  // spares have no logical drive to name
  // Errors on any member count towards the running operation, not only those on its target.
  for (ClassicOperation& op : operations_)
    if (op.logicalDrive == ld->id) op.errors += added;
  // At most one report is pending per drive. Once it has been taken, further errors queue the
  // drive again.
  if (std::find(errorQueue_.begin(), errorQueue_.end(), m) == errorQueue_.end())
    errorQueue_.push_back(m);
}

std::string ClassicArrays::DumpJson(const World& world) const {
  auto member = [&](const ClassicMember& m) {
    const auto& slot = world.controllers()[size_t(m.controller)].drives[size_t(m.position)];
    const SimDrive* d = slot ? &*slot : nullptr;
    return Json{{"controller", m.controller},
                {"position", m.position},
                {"present", d != nullptr},
                {"state", d ? Json(d->state) : Json(nullptr)}};
  };
  // Started as an array because a default Json is null, and an empty list would then be dumped as
  // null instead of [].
  Json lds = Json::array();
  for (const ClassicLogicalDrive& ld : drives_) {
    Json slots = Json::array();
    for (const auto& m : ld.slots) slots.push_back(m ? member(*m) : Json(nullptr));
    Json op = nullptr;
    // Progress is as of the last Advance; dumping does not move operations on. A check has no
    // target slot and shows null there.
    if (const ClassicOperation* o = OperationOn(ld.id))
      op = Json{{"type", o->check ? "check" : "rebuild"},
                {"progress", o->Progress()},
                {"errors", o->errors},
                {"targetSlot", o->check ? Json(nullptr) : Json(o->targetSlot)}};
    lds.push_back(Json{{"id", ld.id},
                       {"kind", ld.kind},
                       {"state", LogicalDriveState(world, ld)},
                       {"sizeKiB", ld.sizeKiB},
                       {"stripeKiB", ld.stripeKiB},
                       {"driverValue", ld.driverValue},
                       {"slots", slots},
                       {"operation", op},
                       {"mounts", ld.mounts}});
  }
  Json spares = Json::array();
  for (const ClassicMember& m : spares_) spares.push_back(member(m));
  Json queue = Json::array();
  for (const ClassicMember& m : errorQueue_) queue.push_back(member(m));
  return Json{{"node", world.scenario().classicNode},
              {"logicalDrives", lds},
              {"spares", spares},
              {"errorQueue", queue}}
      .dump();
}

}  // namespace orvik::sim
