// Following the tables between builds: state polls, and the scans that
// relink members and spares and take in inserted and removed drives.
#include <vector>

#include "driver/classic/classic_backend.h"
#include "driver/classic/classic_records.h"
#include "driver/classic/classic_status.h"
#include "monitor/drive_selection.h"

namespace orvik {
namespace {

// Whether the links of `ld` follow the present entries in order, each at
// its slot number (always 0 for spares).
bool LinksFollowEntries(
    const LogicalDriveRecord& ld,
    const std::vector<std::pair<uint32_t, const classic::DriveEntry*>>& wanted) {
  size_t i = 0;
  for (const DriveLink& link : ld.members) {
    if (i == wanted.size()) return false;
    if (!IsAtEntry(*link.drive, *wanted[i].second)) return false;
    if (ld.kind != SPARE_POOL_KIND && link.drive->memberIndex != wanted[i].first) return false;
    ++i;
  }
  return i == wanted.size();
}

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

bool ClassicBackend::PollEntry(const classic::DriveEntry& entry, bool spare,
                               std::vector<PhysicalDriveRecord*>* drives) {
  PhysicalDriveRecord* drive = FindClassicDrive(*db(), entry);
  // A drive that left, or one the database does not know yet: the scans
  // take it in.
  if (!entry.Present()) return drive != nullptr;
  if (!drive) return true;
  if (drive->state == entry.state) return false;
  drive->state = entry.state;
  drives->push_back(drive);
  const char* text = spare ? SpareStateText(entry.state) : MemberStateText(entry.state);
  if (*text == '\0') return false;
  const std::string name = PhysicalDriveDisplayName(*db(), *drive);
  const bool online = entry.state == kDriveOnline;
  log_.LogMessage(kClassicModule, __LINE__, online ? SEVERITY_INFO : SEVERITY_ERROR,
                  "Physical drive '%s' status : %s", name.c_str(), text);
  log_.WallMessage("Physical drive '%s' status : %s", name.c_str(), text);
  return false;
}

int ClassicBackend::PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* drives,
                                            bool* refresh) {
  *refresh = false;
  if (!db()) return -1;
  classic::ConfigTable table;
  classic::SpareTable spares;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return r;
  if ((r = transport_.ReadSpareTable(&spares)) < 0) return r;
  for (size_t k = 0; k < table.UsableEntryCount(); ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    for (size_t slot = 0; slot < e.UsableSlotCount(); ++slot) {
      if (e.slots[slot].Empty()) continue;
      if (PollEntry(e.slots[slot], false, drives)) {
        *refresh = true;
        return 1;
      }
    }
  }
  for (size_t i = 0; i < spares.UsableCount(); ++i) {
    if (spares.entries[i].Empty()) continue;
    if (PollEntry(spares.entries[i], true, drives)) {
      *refresh = true;
      return 1;
    }
  }
  return 0;
}

int ClassicBackend::CheckInsertedDrives(bool* changed) {
  *changed = false;
  ConfigDatabase* database = db();
  if (!database) return -1;
  classic::ConfigTable table;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return r;
  bool created = false;
  for (size_t k = 0; k < table.UsableEntryCount(); ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    LogicalDriveRecord* ld = FindClassicLogicalDrive(*database, e.id);
    if (!ld) continue;
    const bool relink = !LinksFollowEntries(*ld, PresentEntries(e.slots, e.UsableSlotCount()));
    if (relink) database->UnlinkAllDrivesFromLogicalDrive(*ld);
    for (size_t slot = 0; slot < e.UsableSlotCount(); ++slot) {
      const classic::DriveEntry& entry = e.slots[slot];
      if (entry.Empty()) continue;
      PhysicalDriveRecord* drive = FindClassicDrive(*database, entry);
      if (!entry.Present()) {
        if (drive && (!drive->logicalDrive || drive->logicalDrive == ld)) {
          database->RemovePhysicalDrive(drive);
          *changed = true;
        }
        continue;
      }
      if (!drive) {
        int status = 0;
        if (!(drive = AddDrive(entry, &status))) return -1;
        drive->newlyInserted = 1;
        created = true;
        *changed = true;
      }
      if (drive->state != entry.state) {
        drive->state = entry.state;
        *changed = true;
      }
      if (relink) {
        // A spare that took the slot leaves the pool first.
        if (drive->logicalDrive && drive->logicalDrive != ld) {
          database->UnlinkDriveFromLogicalDrive(*drive, drive->logicalDrive);
          database->ClearPartner(*drive);
        }
        drive->memberIndex = uint32_t(slot);
        drive->smartState = 1;
        if (!database->LinkDriveToLogicalDrive(*drive, *ld)) return OutOfMemory(__LINE__);
      }
      ReadErrorLogOf(*drive, nullptr);
    }
    if (relink) LinkClassicPartners(*database, *ld);
  }
  if (created) database->NumberPhysicalDrives();
  return 0;
}

int ClassicBackend::CheckDriveChanges(bool* changed) {
  *changed = false;
  ConfigDatabase* database = db();
  if (!database) return -1;
  classic::SpareTable spares;
  int r = transport_.ReadSpareTable(&spares);
  if (r < 0) return r;
  if (spares.UsableCount() == 0) {
    if (database->FindSparePool()) database->RemoveSparePool();
    return 0;
  }
  LogicalDriveRecord* pool = database->FindSparePool();
  if (!pool && !(pool = AddSparePool())) return -1;
  const bool relink =
      !LinksFollowEntries(*pool, PresentEntries(spares.entries, spares.UsableCount()));
  if (relink) database->UnlinkAllDrivesFromLogicalDrive(*pool);
  bool created = false;
  for (size_t i = 0; i < spares.UsableCount(); ++i) {
    const classic::DriveEntry& entry = spares.entries[i];
    if (entry.Empty()) continue;
    PhysicalDriveRecord* drive = FindClassicDrive(*database, entry);
    if (!entry.Present()) {
      if (drive && (!drive->logicalDrive || drive->logicalDrive == pool)) {
        database->RemovePhysicalDrive(drive);
        *changed = true;
      }
      continue;
    }
    if (!drive) {
      int status = 0;
      if (!(drive = AddDrive(entry, &status))) return -1;
      drive->newlyInserted = 1;
      created = true;
      *changed = true;
    }
    if (drive->state != entry.state) {
      drive->state = entry.state;
      *changed = true;
    }
    if (relink) {
      // A failed drive swapped out of an array leaves it first.
      if (drive->logicalDrive && drive->logicalDrive != pool) {
        database->UnlinkDriveFromLogicalDrive(*drive, drive->logicalDrive);
        database->ClearPartner(*drive);
      }
      drive->memberIndex = 0;
      if (!database->LinkDriveToLogicalDrive(*drive, *pool)) return OutOfMemory(__LINE__);
    }
    drive->errorLog.fill(0);
  }
  if (created) database->NumberPhysicalDrives();
  return 0;
}

}  // namespace orvik
