// The two scans that follow insertions and removals: the members of each
// logical drive (command 2), then the spare pool (commands 19 and 20),
// after which the drives that left or joined are reported. Each reads
// everything it needs before it changes a record, so a failed command
// leaves the database as it was.
#include <algorithm>
#include <optional>

#include "database/allocation_failure.h"
#include "driver/mp/mp_backend.h"

namespace orvik {
namespace {

bool Contains(const std::vector<uint32_t>& v, uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Turns a record's channel and device back into a position code, for comparison with the codes in
// the driver's lists.
uint32_t PositionOf(const PhysicalDriveRecord& d) { return DrivePositionCode(d.channel, d.device); }

// Present slots with a usable position code, by position.
std::vector<std::pair<uint32_t, size_t>> PresentSlots(const mp::LogicalDriveEntry& e) {
  // Each pair is (position, slot) in slot order: a drive at position 3 in slot 0 gives (3, 0).
  std::vector<std::pair<uint32_t, size_t>> slots;
  for (size_t l = 0; l < e.UsableSlotCount(); ++l)
    if (e.slots[l].present && e.slots[l].positionCode < mp::kStatusEntries)
      slots.emplace_back(e.slots[l].positionCode, l);
  return slots;
}

}  // namespace

DriveScan MpBackend::CheckInsertedDrives() {
  DriveScan out;
  ConfigDatabase* database = db();
  if (!database) return out.With(DriverResult::Failed());
  ControllerRecord* controller = AddressedController();
  knownBeforeScan_.clear();
  for (const PhysicalDriveRecord& d : database->physicalDriveList) {
    const std::optional<uint32_t> before = stateBeforeGone_[PositionOf(d) % mp::kStatusEntries];
    knownBeforeScan_.push_back(
        DescribeLeavingDrive(*database, d, KnownGone(d) && before ? *before : d.state));
  }
  scanReportPending_ = true;
  if (!controller) return out.With(DriverResult::Ok());
  mp::Configuration c;
  if (ReadConfiguration(&c) != 0) return out.With(DriverResult::Failed());
  const std::vector<const mp::LogicalDriveEntry*> entries = UsableEntries(c);

  // Logical drives the driver no longer reports go first, so that their
  // numbers are free for new entries.
  std::vector<LogicalDriveRecord*> vanished;
  for (LogicalDriveRecord& ld : database->logicalDriveList) {
    if (ld.number == kSparePoolNumber) continue;
    bool seen = std::any_of(entries.begin(), entries.end(), [&](const mp::LogicalDriveEntry* e) {
      return int32_t(e->number) == ld.driverId;
    });
    if (!seen) vanished.push_back(&ld);
  }
  bool removed = false;
  for (LogicalDriveRecord* ld : vanished) {
    while (DriveLink* m = ld->members.head()) database->RemovePhysicalDrive(m->drive);
    database->RemoveLogicalDrive(ld);
    removed = true;
    out.changed = true;
  }
  const size_t before = database->logicalDriveList.size();
  if (AddLogicalDrives(*controller, c) != 0) return out.With(DriverResult::Failed());
  if (database->logicalDriveList.size() != before) out.changed = true;

  bool added = false;
  for (const mp::LogicalDriveEntry* e : entries) {
    LogicalDriveRecord* ld = database->FindLogicalDriveById(int32_t(e->number));
    if (!ld) continue;
    const std::vector<std::pair<uint32_t, size_t>> slots = PresentSlots(*e);
    std::vector<PhysicalDriveRecord*> gone;
    for (DriveLink& m : ld->members) {
      uint32_t p = PositionOf(*m.drive);
      if (std::none_of(slots.begin(), slots.end(), [&](auto& s) { return s.first == p; }))
        gone.push_back(m.drive);
    }
    for (PhysicalDriveRecord* d : gone) {
      database->RemovePhysicalDrive(d);
      removed = true;
      out.changed = true;
    }
    for (const auto& [position, slot] : slots) {
      PhysicalDriveRecord* d = DriveAt(position);
      if (d && d->logicalDrive == ld) continue;
      if (d) {
        database->UnlinkDriveFromLogicalDrive(*d, d->logicalDrive);
      } else {
        // The driver should have listed it as a spare or unassigned drive
        // first; the drive is there all the same, so it is followed.
        log_.LogMessage(kMpModule, __LINE__, SEVERITY_WARNING,
                        "INTERNAL/DRIVER ERROR : New physical drive (id %d) inserted inside array "
                        "%ld. It should be in spare drive or fail drive list; it is followed as a "
                        "member",
                        int(position), long(ld->number));
        d = AddDrive(*controller, e->slots[slot], uint32_t(slot));
        if (!d) return out.With(DriverResult::Failed());
        ReadDriveErrorLog(*d);
        added = true;
      }
      d->memberIndex = uint32_t(slot);
      if (!database->LinkDriveToLogicalDriveAt(*d, *ld, slot))
        return out.With(
            DriverResult::Done(OutOfMemory(__LINE__, kAllocationFailureExitStatus) == 0));
      out.changed = true;
    }
    LinkPartners(*ld, *e);
    for (const auto& [position, slot] : slots) {
      PhysicalDriveRecord* d = DriveAt(position);
      if (!d || d->state == e->slots[slot].state) continue;
      d->state = e->slots[slot].state;
      out.changed = true;
    }
  }
  // The numbers are positions in the list, as the driver counts its drives.
  if (added || removed) database->NumberPhysicalDrives();
  return out.With(DriverResult::Ok());
}

DriveScan MpBackend::CheckDriveChanges() {
  DriveScan out;
  const int r = ScanSparePool(&out.changed);
  ReportScanChanges();
  return out.With(DriverResult::Done(r == 0));
}

int MpBackend::ScanSparePool(bool* changed) {
  ConfigDatabase* database = db();
  if (!database) return -1;
  ControllerRecord* controller = AddressedController();
  if (!controller) return 0;
  mp::DriveList spares;
  mp::DriveList unassigned;
  if (ReadDriveList(mp::DRVCMD_MP_HOT_SPARES, &spares) != 0 ||
      ReadDriveList(mp::DRVCMD_MP_UNASSIGNED_DRIVES, &unassigned) != 0)
    return -1;
  LogicalDriveRecord* pool = SparePool(true);
  if (!pool) return -1;

  auto inPool = [&](const PhysicalDriveRecord* d) { return d && d->logicalDrive == pool; };
  std::vector<uint32_t> fresh;
  auto take = [&](const mp::DriveList& list, bool onlyUnknown) {
    for (size_t k = 0; k < list.UsableCount(); ++k) {
      const mp::DriveRecord& r = list.records[k];
      if (!r.present || r.positionCode >= mp::kStatusEntries) continue;
      PhysicalDriveRecord* d = DriveAt(r.positionCode);
      if (onlyUnknown && d && !inPool(d)) continue;
      if (!Contains(fresh, r.positionCode)) fresh.push_back(r.positionCode);
    }
  };
  take(spares, false);
  take(unassigned, true);

  std::vector<PhysicalDriveRecord*> gone;
  for (DriveLink& m : pool->members)
    if (!Contains(fresh, PositionOf(*m.drive))) gone.push_back(m.drive);
  bool removed = false;
  for (PhysicalDriveRecord* d : gone) {
    // A drive that moved into an array only leaves the pool.
    if (inPool(d)) {
      database->RemovePhysicalDrive(d);
      removed = true;
    } else {
      database->UnlinkDriveFromLogicalDrive(*d, pool);
    }
    *changed = true;
  }

  auto find = [](const mp::DriveList& list, uint32_t position) -> const mp::DriveRecord* {
    for (size_t k = 0; k < list.UsableCount(); ++k)
      if (list.records[k].present && list.records[k].positionCode == position)
        return &list.records[k];
    return nullptr;
  };
  bool added = false;
  for (uint32_t position : fresh) {
    PhysicalDriveRecord* d = DriveAt(position);
    if (inPool(d)) {
      const mp::DriveRecord* r = find(spares, position);
      if (!r) r = find(unassigned, position);
      if (r && d->state != r->state) {
        d->state = r->state;
        *changed = true;
      }
      continue;
    }
    if (d) {
      // Listed as a hot spare while still a member: the lists are newer.
      database->UnlinkDriveFromLogicalDrive(*d, d->logicalDrive);
    } else {
      const mp::DriveRecord* r = find(unassigned, position);
      if (!r) r = find(spares, position);
      d = AddDrive(*controller, *r, 0);
      if (!d) return -1;
      ReadDriveErrorLog(*d);
      if (!KnownBeforeScan(position)) d->newlyInserted = 1;
      added = true;
    }
    d->memberIndex = 0;
    if (!database->LinkDriveToLogicalDrive(*d, *pool))
      return OutOfMemory(__LINE__, kAllocationFailureExitStatus);
    *changed = true;
  }
  if (fresh.empty()) database->RemoveSparePool();
  if (added || removed) database->NumberPhysicalDrives();
  return 0;
}

bool MpBackend::KnownBeforeScan(uint32_t position) const {
  return std::any_of(knownBeforeScan_.begin(), knownBeforeScan_.end(),
                     [&](const LeavingDrive& d) { return d.position == position; });
}

void MpBackend::ReportScanChanges() {
  ConfigDatabase* database = db();
  if (!database || !scanReportPending_) return;
  scanReportPending_ = false;
  EventRing* events = context_.services.events;
  // A drive that only moved between an array and the lists keeps its
  // position, so neither report comes for it.
  for (const LeavingDrive& d : knownBeforeScan_) {
    if (DriveAt(d.position)) continue;
    ReportDriveRemoved(log_, kMpModule, events, *database, d);
    stateBeforeGone_[d.position % mp::kStatusEntries].reset();
  }
  for (const PhysicalDriveRecord& d : database->physicalDriveList) {
    if (KnownBeforeScan(PositionOf(d))) continue;
    LogDriveInserted(log_, kMpModule, *database, d);
    PostDriveInserted(events, *database, d);
  }
}

}  // namespace orvik
