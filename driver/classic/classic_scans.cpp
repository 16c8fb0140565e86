// Following the tables between builds: state polls, and the scans that
// relink members and spares and take in inserted and removed drives.
#include <vector>

#include "database/drive_selection.h"
#include "driver/classic/classic_backend.h"
#include "driver/classic/classic_records.h"
#include "driver/classic/classic_status.h"
#include "driver/shared/drive_state_change.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Whether the links of `ld` follow the present entries in order, each at
// its slot number (always 0 for spares).
bool LinksFollowEntries(
    const LogicalDriveRecord& ld,
    const std::vector<std::pair<uint32_t, const classic::DriveEntry*>>& wanted) {
  // Links and entries are walked in step. Extra links, a different drive, a different slot or
  // entries left over at the end each make the answer false, which makes the caller relink the
  // whole logical drive.
  size_t i = 0;
  for (const DriveLink& link : ld.members) {
    if (i == wanted.size()) return false;
    if (!IsAtEntry(*link.drive, *wanted[i].second)) return false;
    // Spares are exempt because FollowEntry gives them index 0, while `wanted` carries their table
    // index. Comparing the two would relink the pool on each scan once a second spare exists.
    if (ld.kind != SPARE_POOL_KIND && link.drive->memberIndex != wanted[i].first) return false;
    ++i;
  }
  return i == wanted.size();
}

// Keeps the table index rather than a packed one: with slot 0 empty and slot 1 present the result
// is the single pair {1, entry}. The pointers lead into the caller's table, which must outlive the
// result, and `count` must not exceed N.
template <size_t N>
std::vector<std::pair<uint32_t, const classic::DriveEntry*>> PresentEntries(
    const std::array<classic::DriveEntry, N>& entries, size_t count) {
  std::vector<std::pair<uint32_t, const classic::DriveEntry*>> present;
  for (size_t i = 0; i < count; ++i) {
    if (!entries[i].Empty() && entries[i].Present()) present.push_back({uint32_t(i), &entries[i]});
  }
  return present;
}

}  // namespace

// True means that the database no longer fits the table and a rescan is needed. A mere state
// change returns false and is handed over through `drives` instead.
bool ClassicBackend::PollEntry(const classic::DriveEntry& entry, bool spare,
                               std::vector<PhysicalDriveRecord*>* drives) {
  PhysicalDriveRecord* drive = FindClassicDrive(*db(), entry);
  // A drive that left, or one the database does not know yet: the scans
  // take it in.
  if (!entry.Present()) return drive != nullptr;
  if (!drive) return true;
  if (drive->state == entry.state) return false;
  // The old state is saved for the event, then overwritten at once, so the next poll finds no
  // difference and reports the change only once.
  const uint32_t before = drive->state;
  drive->state = entry.state;
  drives->push_back(drive);
  // Clients hear of the states the other generations report, whatever the
  // classic texts say.
  if (DriveStateChangeText(entry.state))
    PostEvent(DriveChangeReport{.drive = drive->number,
                                .position = ClientPositionCode(*drive),
                                .newState = entry.state,
                                .previousState = before});
  const char* text = spare ? SpareStateText(entry.state) : MemberStateText(entry.state);
  // An empty text ends only the logging; by now the state is stored, the drive listed and any
  // event posted.
  if (*text == '\0') return false;
  const std::string name = PhysicalDriveDisplayName(*db(), *drive);
  const bool online = entry.state == kDriveOnline;
  log_.LogMessage(kClassicModule, __LINE__, online ? SEVERITY_INFO : SEVERITY_ERROR,
                  "Physical drive '%s' status : %s", name.c_str(), text);
  log_.WallMessage("Physical drive '%s' status : %s", name.c_str(), text);
  return false;
}

// Both tables are read before a record is touched, so a failed spare read leaves the database as
// it was. The first entry that needs a rescan ends the walk: changes found before it stay in
// `changed`, and entries after it are not compared in this call.
DrivePoll ClassicBackend::PollPhysicalDriveStates() {
  DrivePoll out;
  if (!db()) return out.With(DriverResult::Failed());
  classic::ConfigTable table;
  classic::SpareTable spares;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return out.With(DriverResult::FromStatus(r));
  if ((r = transport_.ReadSpareTable(&spares)) < 0) return out.With(DriverResult::FromStatus(r));
  for (size_t k = 0; k < table.UsableEntryCount(); ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    for (size_t slot = 0; slot < e.UsableSlotCount(); ++slot) {
      // An empty entry names no drive and is passed over. One that is filled but not present must
      // still reach PollEntry, as that is how a removal is noticed.
      if (e.slots[slot].Empty()) continue;
      if (PollEntry(e.slots[slot], false, &out.changed)) {
        out.refresh = true;
        return out.With(DriverResult::Ok());
      }
    }
  }
  for (size_t i = 0; i < spares.UsableCount(); ++i) {
    if (spares.entries[i].Empty()) continue;
    if (PollEntry(spares.entries[i], true, &out.changed)) {
      out.refresh = true;
      return out.With(DriverResult::Ok());
    }
  }
  return out.With(DriverResult::Ok());
}

// Brings one table entry into the database: removes, creates, updates or relinks its drive. Null
// means either that the drive is gone or that something failed; only a nonzero scan->status tells
// the failure, and it stops the callers' loops.
PhysicalDriveRecord* ClassicBackend::FollowEntry(const classic::DriveEntry& entry,
                                                 LogicalDriveRecord& owner, bool relink,
                                                 uint32_t memberIndex, ScanResult* scan) {
  ConfigDatabase& database = *db();
  PhysicalDriveRecord* drive = FindClassicDrive(database, entry);
  if (!entry.Present()) {
    // Gone, unless another logical drive (or the pool) holds it by now.
    if (drive && (!drive->logicalDrive || drive->logicalDrive == &owner)) {
      // The event is built from the record, so it has to be posted before the record is removed.
      PostEvent(DriveChangeReport{.change = DriveChange::kRemoved,
                                  .drive = drive->number,
                                  .position = ClientPositionCode(*drive),
                                  .previousState = drive->state});
      // A drive created earlier in this scan may be listed here; PostInsertedEvents would
      // otherwise follow a pointer to a removed record.
      std::erase(scan->inserted, drive);
      database.RemovePhysicalDrive(drive);
      scan->changed = true;
    }
    return nullptr;
  }
  if (!drive) {
    // New records are only collected here. Their events wait until numbering is done, as it can
    // change the number an event carries.
    if (!(drive = AddDrive(entry, &scan->status))) return nullptr;
    drive->newlyInserted = 1;
    scan->inserted.push_back(drive);
    scan->created = true;
    scan->changed = true;
  }
  // The state is taken over without a log line or an event, unlike in PollEntry.
  if (drive->state != entry.state) {
    drive->state = entry.state;
    scan->changed = true;
  }
  // Without relinking, the links were already found to match the table, and linking again would be
  // wrong.
  if (!relink) return drive;
  // A spare that took a slot leaves the pool, a failed drive swapped out
  // leaves its array, before either is linked where the table has it.
  if (drive->logicalDrive && drive->logicalDrive != &owner) {
    database.UnlinkDriveFromLogicalDrive(*drive, drive->logicalDrive);
    database.ClearPartner(*drive);
  }
  drive->memberIndex = memberIndex;
  if (!database.LinkDriveToLogicalDrive(*drive, owner)) {
    scan->status = OutOfMemory(__LINE__);
    return nullptr;
  }
  return drive;
}

// Must run after NumberPhysicalDrives, so that the events carry the final drive numbers.
void ClassicBackend::PostInsertedEvents(const ScanResult& scan) {
  for (PhysicalDriveRecord* drive : scan.inserted)
    PostEvent(DriveChangeReport{.change = DriveChange::kInserted,
                                .drive = drive->number,
                                .position = ClientPositionCode(*drive),
                                .newState = drive->state});
}

// Follows the member slots of the configuration table. A logical drive whose links differ from the
// present slots is unlinked completely and rebuilt in slot order; the others only have states and
// error logs brought up to date.
DriveScan ClassicBackend::CheckInsertedDrives() {
  DriveScan out;
  ConfigDatabase* database = db();
  if (!database) return out.With(DriverResult::Failed());
  classic::ConfigTable table;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return out.With(DriverResult::FromStatus(r));
  ScanResult scan;
  for (size_t k = 0; k < table.UsableEntryCount() && scan.status == 0; ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    LogicalDriveRecord* ld = FindClassicLogicalDrive(*database, e.id);
    // Entries without a record are skipped: this scan adds drives, not logical drives.
    if (!ld) continue;
    // Decided before anything is changed. If the second of two mirrored members leaves, two links
    // face one present entry, so both are unlinked and only the first is linked again.
    const bool relink = !LinksFollowEntries(*ld, PresentEntries(e.slots, e.UsableSlotCount()));
    if (relink) database->UnlinkAllDrivesFromLogicalDrive(*ld);
    for (size_t slot = 0; slot < e.UsableSlotCount() && scan.status == 0; ++slot) {
      if (e.slots[slot].Empty()) continue;
      PhysicalDriveRecord* drive = FollowEntry(e.slots[slot], *ld, relink, uint32_t(slot), &scan);
      if (!drive) continue;
      if (relink) drive->smartState = 1;
      ReadErrorLogOf(*drive, nullptr);
    }
    // Pairs need both members, so they are linked only after the last slot has been followed.
    if (relink) LinkClassicPartners(*database, *ld);
  }
  // Numbering comes before the events, and both run even when the loop stopped on an error, so
  // drives created up to then are still announced.
  if (scan.created) database->NumberPhysicalDrives();
  PostInsertedEvents(scan);
  out.changed = scan.changed;
  return out.With(DriverResult::Done(scan.status == 0));
}

// The same pass for the spare table, with the pool as owner. Spares have no slot, so each is
// linked with member index 0, and there are no partners to link.
DriveScan ClassicBackend::CheckDriveChanges() {
  DriveScan out;
  ConfigDatabase* database = db();
  if (!database) return out.With(DriverResult::Failed());
  classic::SpareTable spares;
  int r = transport_.ReadSpareTable(&spares);
  if (r < 0) return out.With(DriverResult::FromStatus(r));
  // With no usable spare the pool itself goes, and no entry is followed.
  if (spares.UsableCount() == 0) {
    if (database->FindSparePool()) database->RemoveSparePool();
    return out.With(DriverResult::Ok());
  }
  LogicalDriveRecord* pool = database->FindSparePool();
  // The first spare to appear may find no pool, so one is made on demand.
  if (!pool && !(pool = AddSparePool())) return out.With(DriverResult::Failed());
  const bool relink =
      !LinksFollowEntries(*pool, PresentEntries(spares.entries, spares.UsableCount()));
  if (relink) database->UnlinkAllDrivesFromLogicalDrive(*pool);
  ScanResult scan;
  for (size_t i = 0; i < spares.UsableCount() && scan.status == 0; ++i) {
    if (spares.entries[i].Empty()) continue;
    PhysicalDriveRecord* drive = FollowEntry(spares.entries[i], *pool, relink, 0, &scan);
    // Spares have no error log to read, so counts left from a time as an array member are cleared.
    if (drive) drive->errorLog.fill(0);
  }
  if (scan.created) database->NumberPhysicalDrives();
  PostInsertedEvents(scan);
  out.changed = scan.changed;
  return out.With(DriverResult::Done(scan.status == 0));
}

}  // namespace orvik
