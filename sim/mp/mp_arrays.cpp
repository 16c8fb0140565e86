/*
 * Keeps the logical drives of one controller, kMpController, and builds the MP reply structures
 * and the dump from them. FromScenario copies the logical drives into drives_, while the physical
 * drives stay in the world and are read again on each call, so a logical drive's state is worked
 * out when asked for and not stored. What ties the two together is the slot: a position and a lost
 * flag, which DriveInserted sets. The running steps in steps_ also count, since a re-mirror can
 * keep a slot in sync.
 */
#include "sim/mp/mp_arrays.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orvik::sim {
namespace {
using Json = nlohmann::ordered_json;
}  // namespace

Result<std::unique_ptr<MpArrays>> MpArrays::FromScenario(const World& world) {
  auto arrays = std::make_unique<MpArrays>();
  const Scenario& s = world.scenario();
  // kMpController indexes the list, so an empty one must be skipped; the result then has no
  // logical drives.
  if (!s.controllers.empty())
    for (const ScenarioLogicalDrive& sl : s.controllers[kMpController].logicalDrives) {
      MpLogicalDrive ld;
      ld.number = sl.number;
      ld.kind = sl.kind;
      ld.stripeKiB = sl.stripeKiB;
      ld.sizeKiB = sl.sizeKiB;
      ld.driverValue = sl.driverValue;
      ld.mounts = sl.mounts;
      for (const auto& m : sl.members) ld.slots.push_back(MpSlot{m->position, false});
      arrays->drives_.push_back(ld);
    }
  // Configuration fills its entries in the order of drives_, so after loading they go out by
  // ascending number.
  std::sort(arrays->drives_.begin(), arrays->drives_.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  return arrays;
}

// A drive in the offline state is treated like an empty position, though it is still in the world.
bool MpArrays::Listed(const World& world, int position) {
  const auto& d = world.controllers()[kMpController].drives[size_t(position)];
  return d && d->state != kDriveOffline;
}

// The lost flag matters when a drive was put in at the slot's position later: that drive is
// listed, but it is not the member.
bool MpArrays::SlotPresent(const World& world, const MpSlot& slot) {
  return !slot.lost && Listed(world, slot.position);
}

// Lost slots count too, so a caller that needs a real member has to check the flag itself, as List
// does. The pointer is into drives_ and lasts only as long as that element.
const MpLogicalDrive* MpArrays::Holding(int position) const {
  for (const MpLogicalDrive& ld : drives_)
    for (const MpSlot& slot : ld.slots)
      if (slot.position == position) return &ld;
  return nullptr;
}

std::vector<int> MpArrays::NumberedPositions(const World& world) const {
  // Position codes already run channel by channel, master before slave.
  std::vector<int> out;
  for (int p = 0; p < kPositions; ++p)
    if (Listed(world, p)) out.push_back(p);
  return out;
}

// The MP133 rule on the slot pairs: RAID 0 and spans are optimal or
// offline; a mirror is offline when a pair has no member in sync, degraded
// when some member is not, critical when all are and one is critical.
bool MpArrays::InSync(const World& world, const MpSlot& slot) const {
  // This test has to come first, because the next line dereferences the drive.
  if (!SlotPresent(world, slot)) return false;
  uint32_t state = world.controllers()[kMpController].drives[size_t(slot.position)]->state;
  if (InSyncState(state)) return true;
  // Re-mirroring an intact mirror keeps its data readable.
  for (const MpStep& s : steps_)
    if (s.operation == command_wire::kStepRebuildOptimal && s.target == slot.position) return true;
  return false;
}

uint32_t MpArrays::LogicalDriveState(const World& world, const MpLogicalDrive& ld) const {
  auto inSync = [&](const MpSlot& slot) { return InSync(world, slot); };
  bool allInSync = true, anyCritical = false, pairLost = false;
  for (size_t s = 0; s < ld.slots.size(); ++s) {
    if (inSync(ld.slots[s])) {
      if (world.controllers()[kMpController].drives[size_t(ld.slots[s].position)]->state ==
          kDriveCritical)
        anyCritical = true;
    } else {
      allInSync = false;
      // Slots 0 and 1 are a pair, then 2 and 3, and each pair is judged at its odd slot. With four
      // slots, losing 1 and 2 leaves a good member in both pairs (degraded), while losing 0 and 1
      // takes a whole pair (offline).
      if (ld.Mirrored() && s % 2 == 1 && !inSync(ld.slots[s - 1])) pairLost = true;
    }
  }
  // Without a mirror nothing can stand in for a missing member, so a single one is enough for
  // offline.
  if (!ld.Mirrored()) return allInSync ? (anyCritical ? kLdCritical : kLdOptimal) : kLdOffline;
  if (pairLost) return kLdOffline;
  if (!allInSync) return kLdDegraded;
  return anyCritical ? kLdCritical : kLdOptimal;
}

mp::DriveRecord MpArrays::Record(const World& world, int position) const {
  mp::DriveRecord r;
  r.positionCode = uint32_t(position);
  const auto& d = world.controllers()[kMpController].drives[size_t(position)];
  // An empty position yields its code and the offline state only; the other fields keep their
  // defaults.
  if (!d) {
    r.state = kDriveOffline;
    return r;
  }
  r.model = d->model;
  r.serial = d->serial;
  r.firmware = d->firmware;
  r.transferMode = d->transferMode;
  r.state = d->state;
  // KiB to 512-byte sectors: 1000 KiB is 2000 sectors.
  r.sectors = uint32_t(d->sizeKiB * 2);
  r.present = 1;
  r.smartSupported = d->smartSupported ? 1 : 0;
  r.smartEnabled = d->smartSupported && d->smartEnabled ? 1 : 0;
  return r;
}

mp::Configuration MpArrays::Configuration(const World& world) const {
  mp::Configuration c;
  c.count = uint8_t(drives_.size());
  c.majorDigit = uint8_t('0' + world.scenario().ircdMajor);
  c.minorDigit = uint8_t('0' + world.scenario().ircdMinor);
  for (size_t i = 0; i < drives_.size() && i < mp::kMaxLogicalDrives; ++i) {
    const MpLogicalDrive& ld = drives_[i];
    mp::LogicalDriveEntry& e = c.entries[i];
    e.kind = uint32_t(ld.kind);
    e.stripeSectors = ld.stripeKiB * 2;
    e.driverValue = ld.driverValue;
    e.slotCount = uint32_t(ld.slots.size());
    e.sectors = uint32_t(ld.sizeKiB * 2);
    e.number = uint32_t(ld.number);
    for (size_t l = 0; l < ld.slots.size() && l < mp::kMaxMemberSlots; ++l) {
      const MpSlot& slot = ld.slots[l];
      // A lost slot keeps its position code but reads as offline, so the entry does not describe
      // the drive that has since been put there.
      if (SlotPresent(world, slot)) {
        e.slots[l] = Record(world, slot.position);
      } else {
        e.slots[l].positionCode = uint32_t(slot.position);
        e.slots[l].state = kDriveOffline;
      }
    }
  }
  return c;
}

mp::DriveList MpArrays::List(const World& world, bool hotSpares) const {
  mp::DriveList list;
  for (int p = 0; p < kPositions; ++p) {
    if (!Listed(world, p)) continue;
    const MpLogicalDrive* ld = Holding(p);
    bool inSlot = false;
    if (ld)
      for (const MpSlot& slot : ld->slots)
        if (slot.position == p && !slot.lost) inSlot = true;
    // A drive at a lost slot's position gets past this test and is listed as a hot spare or as
    // unassigned, by its state.
    if (inSlot) continue;
    bool spare = world.controllers()[kMpController].drives[size_t(p)]->state == kDriveHotSpare;
    if (spare != hotSpares) continue;
    list.records[list.count++] = Record(world, p);
  }
  return list;
}

mp::DriveList MpArrays::HotSpares(const World& world) const { return List(world, true); }
mp::DriveList MpArrays::Unassigned(const World& world) const { return List(world, false); }

mp::StatusBlock MpArrays::StatusBlock(const World& world) const {
  mp::StatusBlock s;
  // Indexed by logical drive number and not by place in drives_, so a gap in the numbering leaves
  // its element at the default.
  for (const MpLogicalDrive& ld : drives_)
    s.logicalDriveStates[size_t(ld.number)] = LogicalDriveState(world, ld);
  const SimController& ctl = world.controllers()[kMpController];
  for (int p = 0; p < kPositions; ++p) {
    const auto& d = ctl.drives[size_t(p)];
    s.driveStates[size_t(p)] = d ? d->state : kDriveOffline;
    s.errorLogFlags[size_t(p)] = d && d->newErrors ? 1 : 0;
  }
  // With two steps on one logical drive, the later one's activity is kept.
  for (const MpStep& step : steps_) s.activities[size_t(step.logicalDrive)] = step.Activity();
  return s;
}

// Any insert cuts the slot off from its position, even if the same drive comes back, so putting a
// drive in does not by itself repair an array.
void MpArrays::DriveInserted(World&, int c, int position) {
  if (c != kMpController) return;
  for (MpLogicalDrive& ld : drives_)
    for (MpSlot& slot : ld.slots)
      if (slot.position == position) slot.lost = true;
}

// For another controller the answer is an empty list, not nullopt.
std::optional<std::vector<PresentedDisk>> MpArrays::PresentedDisks(const World&, int c) const {
  std::vector<PresentedDisk> out;
  if (c == kMpController)
    for (const MpLogicalDrive& ld : drives_)
      out.push_back({ld.number, ld.kind, ld.sizeKiB, ld.mounts});
  return out;
}

std::string MpArrays::DumpJson(const World& world) const {
  auto positions = [](const mp::DriveList& l) {
    Json out = Json::array();
    for (size_t k = 0; k < l.UsableCount(); ++k) out.push_back(l.records[k].positionCode);
    return out;
  };
  // Starts as an array, so that without logical drives the dump has [] and not null.
  Json lds = Json::array();
  for (const MpLogicalDrive& ld : drives_) {
    Json members = Json::array();
    for (const MpSlot& slot : ld.slots)
      members.push_back(Json{
          {"position", slot.position}, {"present", SlotPresent(world, slot)}, {"lost", slot.lost}});
    lds.push_back(Json{{"number", ld.number},
                       {"kind", ld.kind},
                       {"state", LogicalDriveState(world, ld)},
                       {"sizeKiB", ld.sizeKiB},
                       {"stripeKiB", ld.stripeKiB},
                       {"driverValue", ld.driverValue},
                       {"members", members},
                       {"mounts", ld.mounts}});
  }
  mp::StatusBlock s = StatusBlock(world);
  Json status{{"logicalDriveStates", s.logicalDriveStates},
              {"driveStates", s.driveStates},
              {"errorLogFlags", s.errorLogFlags},
              {"activities", s.activities}};
  // blocksDone is capped at pairBlocks below, so a step does not show more done than there is to
  // do.
  Json steps = Json::array();
  for (const MpStep& st : steps_)
    steps.push_back(Json{{"operation", st.operation},
                         {"logicalDrive", st.logicalDrive},
                         {"source", st.source},
                         {"target", st.target},
                         {"pairBlocks", uint64_t(st.pairBlocks)},
                         {"blocksDone", uint64_t(std::min(st.blocksDone, st.pairBlocks))},
                         {"errors", st.errors}});
  Json results = Json::object();
  for (const auto& [n, r] : lastResults_)
    results[std::to_string(n)] =
        Json{{"result", r.result}, {"errors", r.errorCount}, {"mismatches", r.mismatchCount}};
  Json out{{"logicalDrives", lds},
           {"steps", steps},
           {"lastResults", results},
           {"hotSpares", positions(HotSpares(world))},
           {"unassigned", positions(Unassigned(world))},
           {"statusBlock", status},
           {"smartNumbers", NumberedPositions(world)}};
  return out.dump();
}

}  // namespace orvik::sim
