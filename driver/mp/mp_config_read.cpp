// Reading the configuration into the database: controllers from the
// adapter list, logical drives and their members from command 2, the spare
// pool from the hot-spare and unassigned lists.
#include <cctype>

#include "database/allocation_failure.h"
#include "driver/discovery/scsi_disks.h"
#include "driver/mp/mp_backend.h"
#include "driver/mp/mp_detect.h"
#include "driver/shared/adapter_records.h"
#include "driver/shared/smart_states.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Works on its own copy and turns an all-blank text into an empty one. The cast is needed because
// isspace is undefined for negative char values.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Copies what the driver reports into the record; links, member index and partner are left to the
// callers.
void FillDrive(PhysicalDriveRecord& drive, const mp::DriveRecord& r) {
  drive.size = r.sectors / 2;
  drive.text1 = TrimRight(r.firmware);
  drive.text2 = TrimRight(r.model);
  drive.text3 = TrimRight(r.serial);
  // Position 2 is channel 1, device 0, and position 3 is channel 1, device 1. DriveAt uses the
  // same arithmetic, so change both together. The masks would fold 4 back onto 0, which is why
  // callers refuse positions past the status block first.
  drive.channel = uint8_t((r.positionCode / 2) & 1);
  drive.device = uint8_t(r.positionCode & 1);
  drive.state = r.state;
  drive.transferMode = r.transferMode;
  drive.driverFlags = {r.present, r.kept1, r.kept2};
  // Support is tested first, so the enabled flag of a drive without SMART has no effect.
  drive.smartState = !r.smartSupported ? kSmartUnsupported
                     : r.smartEnabled  ? kSmartOk
                                       : kSmartSwitchedOff;
}

bool Mirrored(uint32_t kind) { return kind == kKindRaid1 || kind == kKindRaid10; }

}  // namespace

// Needs a database. The record is filled and linked to its controller before it enters the drive
// list, so code that walks the list does not meet a half-built drive. After the insertion the
// database owns it, and the returned pointer is merely borrowed.
PhysicalDriveRecord* MpBackend::AddDrive(ControllerRecord& controller,
                                         const mp::DriveRecord& record, uint32_t memberIndex) {
  ConfigDatabase& database = *db();
  std::unique_ptr<PhysicalDriveRecord> drive = database.NewRecord<PhysicalDriveRecord>();
  if (!drive) {
    OutOfMemory(__LINE__, kAllocationFailureExitStatus);
    return nullptr;
  }
  drive->memberIndex = memberIndex;
  FillDrive(*drive, record);
  if (!database.LinkDriveToController(*drive, controller)) {
    OutOfMemory(__LINE__, kAllocationFailureExitStatus);
    return nullptr;
  }
  return database.InsertPhysicalDrive(std::move(drive));
}

// Null for an empty position, a missing controller or a position out of range. The range test must
// come first, since the masks below would otherwise make position 4 find the drive at 0.
PhysicalDriveRecord* MpBackend::DriveAt(uint32_t position) const {
  ControllerRecord* c = AddressedController();
  if (!c || position >= mp::kStatusEntries) return nullptr;
  return db()->FindPhysicalDrive(c->number, (position / 2) & 1, position & 1);
}

// With `create` false, null means that there is no pool yet; with `create` true, null means that
// memory ran out, and this has already been reported.
LogicalDriveRecord* MpBackend::SparePool(bool create) {
  ConfigDatabase& database = *db();
  if (LogicalDriveRecord* pool = database.FindSparePool()) return pool;
  if (!create) return nullptr;
  std::unique_ptr<LogicalDriveRecord> record = database.NewRecord<LogicalDriveRecord>();
  if (!record) {
    OutOfMemory(__LINE__, kMpLogicalDriveAllocationExitStatus);
    return nullptr;
  }
  record->number = kSparePoolNumber;
  record->driverId = int32_t(kSparePoolNumber);
  record->kind = SPARE_POOL_KIND;
  record->sourceDrives.fill(0xFF);
  record->targetDrives.fill(0xFF);
  record->controller = AddressedController();
  return database.AddLogicalDrive(std::move(record));
}

// Adds the adapters in list order, which matters because the head of the controller list is later
// taken as the one the commands describe. A failure part way leaves the controllers added so far
// in the database.
DriverResult MpBackend::ReadControllers() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  std::optional<command_wire::AdapterList> list = ReadAdapterList(channel_, log_, kMpModule);
  if (!list) return DriverResult::Failed();
  for (size_t k = 0; k < list->UsableCount(); ++k) {
    const command_wire::AdapterEntry& e = list->entries[k];
    std::unique_ptr<ControllerRecord> c = database->NewRecord<ControllerRecord>();
    // OutOfMemory returns -1, so the comparison is false and the result is a failure.
    if (!c) return DriverResult::Done(OutOfMemory(__LINE__, kAllocationFailureExitStatus) == 0);
    FillControllerFromEntry(*c, e);
    // This driver names its drives by the parallel-ATA scheme on every chip.
    c->busType = kBusParallelAta;
    ControllerRecord* controller = database->AddController(std::move(c));
    if (!AddAdapterChannels(*database, *controller, e, 0))
      return DriverResult::Done(OutOfMemory(__LINE__, kAllocationFailureExitStatus) == 0);
  }
  // The status is read for its effect on the event log; its result is dropped, so a log that can't
  // be read does not fail the controllers.
  if (context_.driverInfo.Get()) ReadEventLogStatus(true);
  return DriverResult::Ok();
}

// May be called again on a filled database: drives already known are skipped and keep their
// records, and new ones are added. When memory runs out it returns before the device paths are
// mapped, with the earlier additions kept.
int MpBackend::AddLogicalDrives(ControllerRecord& controller, const mp::Configuration& c) {
  ConfigDatabase& database = *db();
  // Written only when it changes: the start-up thread reads it unlocked
  // once the build is done, while the scans come here again.
  const uint16_t major = uint16_t(c.majorDigit - '0');
  // The driver sends the version as digit characters, so '7' - '0' gives 7.
  const uint16_t minor = uint16_t(c.minorDigit - '0');
  if (database.ircdVersion.majorVersion != major) database.ircdVersion.majorVersion = major;
  if (database.ircdVersion.minorVersion != minor) database.ircdVersion.minorVersion = minor;
  for (const mp::LogicalDriveEntry* e : UsableEntries(c)) {
    if (database.FindLogicalDriveById(int32_t(e->number))) continue;
    std::unique_ptr<LogicalDriveRecord> record = database.NewRecord<LogicalDriveRecord>();
    if (!record) return OutOfMemory(__LINE__, kMpLogicalDriveAllocationExitStatus);
    // With source and target alike in each slot, KnownPairs counts no pair until real drives are
    // entered.
    record->sourceDrives.fill(0xFF);
    record->targetDrives.fill(0xFF);
    record->number = e->number;
    record->driverId = int32_t(e->number);
    record->kind = e->kind;
    // This value later divides the driver's block total in the percent and time calculations,
    // where 0 is taken as 1.
    record->drivesPerSpan = e->driverValue;
    record->controller = &controller;
    record->size = e->sectors / 2;
    record->stripeSize = e->stripeSectors / 2;
    // Listed first: an operation the driver runs is taken over from here.
    LogicalDriveRecord* ld = database.AddLogicalDrive(std::move(record));
    RefreshLogicalDriveState(*ld, true);
  }
  // Run once after the loop, since it covers the whole list, including drives known from before.
  MapDevicePaths();
  return 0;
}

// Reads the device table afresh and sets paths by driver id. Records whose id lies outside the
// table, negative ones included, keep the path they have.
void MpBackend::MapDevicePaths() {
  LogicalDriveDeviceTable table;
  MapLogicalDriveDevices(env_.Map(path::kProcScsi), kMpDriverVendor, &table, &log_);
  for (LogicalDriveRecord& ld : db()->logicalDriveList)
    if (ld.driverId >= 0 && size_t(ld.driverId) < table.size())
      ld.SetDevicePath(table[size_t(ld.driverId)]);
}

// Having no controller is a success with nothing to read, and no command is sent.
// ReadPhysicalDrives depends on the records made here.
DriverResult MpBackend::ReadLogicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  ControllerRecord* controller = AddressedController();
  if (!controller) return DriverResult::Ok();
  mp::Configuration c;
  if (ReadConfiguration(&c) != 0) return DriverResult::Failed();
  return DriverResult::Done(AddLogicalDrives(*controller, c) == 0);
}

// Looks the drives up by position, so they must be in the database before this runs.
void MpBackend::LinkPartners(LogicalDriveRecord& ld, const mp::LogicalDriveEntry& entry) {
  if (!Mirrored(ld.kind)) return;
  ConfigDatabase& database = *db();
  // Steps by two and needs both slots of a pair: with 3 slots, 0 and 1 are paired and slot 2 is
  // left alone. Writing k + 1 on the left avoids an unsigned wrap when the count is 0.
  for (size_t k = 0; k + 1 < entry.UsableSlotCount(); k += 2) {
    const mp::DriveRecord& a = entry.slots[k];
    const mp::DriveRecord& b = entry.slots[k + 1];
    PhysicalDriveRecord* da = a.present ? DriveAt(a.positionCode) : nullptr;
    PhysicalDriveRecord* dbb = b.present ? DriveAt(b.positionCode) : nullptr;
    if (da && dbb) {
      database.SetPartners(*da, *dbb);
    } else {
      // The other half is missing, so a link from an earlier reading must go, or the drive would
      // still name a partner that has left.
      if (da) database.ClearPartner(*da);
      if (dbb) database.ClearPartner(*dbb);
    }
  }
}

DriverResult MpBackend::ReadPhysicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  ControllerRecord* controller = AddressedController();
  // What the scans remembered describes the drives before this reading, so it is dropped before
  // new records are made.
  stateBeforeGone_.fill(std::nullopt);
  scanReportPending_ = false;
  if (controller) {
    MpSnapshot s;
    // All three replies are in hand before the first drive is added, so a failed read adds no
    // drives.
    if (ReadSnapshot(&s) != 0) return DriverResult::Failed();
    for (const mp::LogicalDriveEntry* e : UsableEntries(s.configuration)) {
      LogicalDriveRecord* ld = database->FindLogicalDriveById(int32_t(e->number));
      // An entry without a record means that the configuration no longer matches what
      // ReadLogicalDrives stored, and the build fails instead of leaving drives without an owner.
      if (!ld) return DriverResult::Failed();
      for (size_t l = 0; l < e->UsableSlotCount(); ++l) {
        const mp::DriveRecord& slot = e->slots[l];
        if (!slot.present || slot.positionCode >= mp::kStatusEntries) continue;
        // The slot index is kept as the member index even across gaps: with slots 0 and 2 filled,
        // the members are numbered 0 and 2.
        PhysicalDriveRecord* drive = AddDrive(*controller, slot, uint32_t(l));
        if (!drive) return DriverResult::Failed();
        if (!database->LinkDriveToLogicalDrive(*drive, *ld))
          return DriverResult::Done(OutOfMemory(__LINE__, kAllocationFailureExitStatus) == 0);
        drive->logicalDrive = ld;
        // The result is ignored, so a drive whose error log can't be read still stays in the
        // database.
        ReadDriveErrorLog(*drive);
      }
      // After the slot loop, because both drives of a pair must exist before they can be linked.
      LinkPartners(*ld, *e);
    }
    auto addSpares = [&](const mp::DriveList& list) -> DriverResult {
      for (size_t k = 0; k < list.UsableCount(); ++k) {
        const mp::DriveRecord& r = list.records[k];
        // DriveAt skips a position that already has a record, so a drive that is also a member, or
        // stands in both lists, is added once.
        if (!r.present || r.positionCode >= mp::kStatusEntries || DriveAt(r.positionCode)) continue;
        // Asked for inside the loop, so a pool is made when the first loose drive turns up and not
        // for empty lists.
        LogicalDriveRecord* pool = SparePool(true);
        if (!pool) return DriverResult::Failed();
        PhysicalDriveRecord* drive = AddDrive(*controller, r, 0);
        if (!drive) return DriverResult::Failed();
        if (!database->LinkDriveToLogicalDrive(*drive, *pool))
          return DriverResult::Done(OutOfMemory(__LINE__, kAllocationFailureExitStatus) == 0);
        drive->logicalDrive = pool;
        ReadDriveErrorLog(*drive);
      }
      return DriverResult::Ok();
    };
    // Hot spares go first, so a drive found in both lists takes its record from that one. If they
    // fail, the unassigned drives are not tried.
    if (!addSpares(s.hotSpares).ok() || !addSpares(s.unassigned).ok())
      return DriverResult::Failed();
  }
  // Numbering waits until members and spares are all in the list; it also runs when there is no
  // controller.
  database->NumberPhysicalDrives();
  return DriverResult::Ok();
}

}  // namespace orvik
