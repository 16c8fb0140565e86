// Reading the configuration into the database: controllers and channels
// from the adapter list, logical drives from the IRCD sector, physical
// drives from the drive table.
#include <cctype>

#include "database/allocation_failure.h"
#include "driver/discovery/pci_subsystem.h"
#include "driver/discovery/scsi_disks.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_detect.h"
#include "driver/shared/adapter_records.h"

namespace orvik {
namespace {

// Chips whose channels are parallel ATA.
bool IsParallelAta(uint16_t pciDeviceId) {
  // ReadControllers treats an ID that is missing here as serial ATA, so a further parallel chip
  // needs its own case.
  switch (pciDeviceId) {
    case 0x0648:
    case 0x0649:
    case 0x0680:
    case 0x0213:
    case 0x1028:
      return true;
    default:
      return false;
  }
}

// AddAdapterChannels receives the result as its last argument. `||` binds tighter than `?:`, so
// both listed IDs give 1 and any other ID gives 2.
uint32_t ChannelThirdValue(uint16_t pciDeviceId) {
  return pciDeviceId == 0x24DF || pciDeviceId == 0x25B0 ? 1 : 2;
}

// RAID code 1 covers plain and striped mirrors, and the span count tells them apart. Exactly 2
// spans give RAID 10; a count of 1 or 3 gives RAID 1.
uint32_t KindOf(const mp133::IrcdEntry& e) {
  if (e.raidCode == 0) return kKindRaid0;
  if (e.raidCode == 1) return e.spanCount == 2 ? kKindRaid10 : kKindRaid1;
  return kKindNone;
}

// The cast matters because std::isspace is undefined for negative char values. A string of blanks
// comes back empty.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

// Halving turns 512-byte sectors into KiB, and the mask then clears the low 12 bits. For example,
// 159997952 sectors give 79998976 KiB, which is 19531 * 4096 and stays as it is; 4095 KiB more
// would round down to the same size. A drive below 4096 KiB gets size 0.
void FillDriveFromEntry(PhysicalDriveRecord& drive, const mp133::DriveEntry& entry) {
  // Drives are used in whole 4096-KiB units.
  drive.size = (entry.capacitySectors >> 1) & ~uint32_t(4095);
  drive.text1 = TrimRight(entry.firmware);
  drive.text2 = TrimRight(entry.model);
  drive.text3 = TrimRight(entry.serial);
  drive.channel = mp133::PositionChannel(entry.positionCode);
  drive.device = mp133::PositionDevice(entry.positionCode);
  drive.state = entry.state;
  drive.transferMode = entry.transferMode;
  drive.driverFlags = {entry.presence1, entry.presence2, entry.flag3};
}

DriverResult Mp133Backend::ReadControllers() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  std::optional<command_wire::AdapterList> list = ReadAdapterList(channel_, log_, kMp133Module);
  if (!list) return DriverResult::Failed();
  for (size_t k = 0; k < list->UsableCount(); ++k) {
    const command_wire::AdapterEntry& e = list->entries[k];
    std::unique_ptr<ControllerRecord> c = database->NewRecord<ControllerRecord>();
    if (!c)
      return DriverResult::Done(OutOfMemory(kMp133Module, __LINE__, kAllocationFailureExitStatus) ==
                                0);
    FillControllerFromEntry(*c, e);
    c->busType = IsParallelAta(e.pciDeviceId) ? kBusParallelAta : kBusSerialAta;
    PciSubsystemIds ids = ReadPciSubsystemIds(env_.paths(), e.pciBus, e.pciDevice, e.pciFunction);
    // The controller type text is taken from these words.
    if (!ids.problem.empty())
      log_.LogMessage(kMp133Module, __LINE__, SEVERITY_WARNING,
                      "PCI subsystem of the controller at %02x:%02x.%u unknown: %s",
                      unsigned(e.pciBus), unsigned(e.pciDevice), unsigned(e.pciFunction),
                      ids.problem.c_str());
    c->pciSubsystemId = ids.subsystemId;
    c->pciSubsystemVendorId = ids.subsystemVendorId;
    ControllerRecord* controller = database->AddController(std::move(c));
    if (!AddAdapterChannels(*database, *controller, e, ChannelThirdValue(e.pciDeviceId)))
      return DriverResult::Done(OutOfMemory(kMp133Module, __LINE__, kAllocationFailureExitStatus) ==
                                0);
  }
  if (context_.driverInfo.Get()) ReadEventLogStatus(true);
  return DriverResult::Ok();
}

DriverResult Mp133Backend::ReadLogicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  if (ControllerRecord* addressed = AddressedController()) {
    ControllerRecord& controller = *addressed;
    mp133::IrcdSector sector;
    if (ReadIrcdSector(&sector) != 0) return DriverResult::Failed();
    for (size_t i = 0; i < sector.UsableEntryCount(); ++i) {
      const mp133::IrcdEntry& e = sector.entries[i];
      if (!e.InUse()) continue;
      std::unique_ptr<LogicalDriveRecord> record = database->NewRecord<LogicalDriveRecord>();
      if (!record)
        return DriverResult::Done(
            OutOfMemory(kMp133Module, __LINE__, kLogicalDriveAllocationExitStatus) == 0);
      record->sourceDrives.fill(0xFF);
      record->targetDrives.fill(0xFF);
      LogicalDriveRecord* ld = database->AddLogicalDrive(std::move(record));
      ld->number = uint32_t(i);
      ld->driverId = int32_t(i);
      ld->kind = KindOf(e);
      ld->controller = &controller;
      ld->drivesPerSpan = ld->kind == kKindRaid1 ? 1 : e.drivesPerSpan;
      RefreshLogicalDriveState(*ld, true);
      uint32_t share = e.spans[0].driveSectors >> 1;
      ld->size = share * (ld->kind == kKindRaid0 ? e.drivesPerSpan : e.spanCount);
      ld->stripeSize = 4u * e.stripeValue;
    }
    LogicalDriveDeviceTable table;
    MapLogicalDriveDevices(env_.Map(path::kProcScsi), kDriverVendor, &table, &log_);
    for (LogicalDriveRecord& ld : database->logicalDriveList)
      if (ld.driverId >= 0 && size_t(ld.driverId) < table.size())
        ld.SetDevicePath(table[size_t(ld.driverId)]);
  }
  return DriverResult::Ok();
}

PhysicalDriveRecord* Mp133Backend::AddDriveFromEntry(ControllerRecord& controller, uint32_t index,
                                                     const mp133::DriveEntry& entry) {
  ConfigDatabase& database = *db();
  std::unique_ptr<PhysicalDriveRecord> drive = database.NewRecord<PhysicalDriveRecord>();
  if (!drive) {
    OutOfMemory(kMp133Module, __LINE__, kAllocationFailureExitStatus);
    return nullptr;
  }
  drive->number = 0;
  // This is the slot in the drive table, which can have gaps. The final number is assigned later
  // by NumberPhysicalDrives.
  drive->memberIndex = index;
  FillDriveFromEntry(*drive, entry);
  if (!database.LinkDriveToController(*drive, controller)) {
    OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus);
    return nullptr;
  }
  return database.InsertPhysicalDrive(std::move(drive));
}

DriverResult Mp133Backend::ReadPhysicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  shownEmpty_.fill(false);
  if (ControllerRecord* addressed = AddressedController()) {
    ControllerRecord& controller = *addressed;
    mp133::DriveTable table;
    if (ReadDriveTable(&table) != 0) return DriverResult::Failed();
    for (size_t i = 0; i < table.UsableCount(); ++i) {
      const mp133::DriveEntry& entry = table.entries[i];
      if (!entry.Present()) continue;
      PhysicalDriveRecord* drive = AddDriveFromEntry(controller, uint32_t(i), entry);
      if (!drive) return DriverResult::Failed();
      ReadDriveErrorLog(*drive);
      if (sbbmSupported())
        ReadBadBlockLog(*drive);
      else
        drive->sbbmErrorCount = 0;
    }
    if (BuildSpans(controller) != 0) return DriverResult::Failed();
  }
  if (database->RebuildMembership() != 0)
    return DriverResult::Done(
        OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus) == 0);
  LinkMirrorPartners();
  database->NumberPhysicalDrives();
  return DriverResult::Ok();
}

// Pairs the first two drives of a span with each other. Spans {0, 1} and {16, 17} of a RAID 10
// give the pairs 0-1 and 16-17; a span with fewer than two drives is passed over.
void Mp133Backend::LinkMirrorPartners() {
  ConfigDatabase& database = *db();
  for (LogicalDriveRecord& ld : database.logicalDriveList) {
    if (ld.kind != kKindRaid1 && ld.kind != kKindRaid10) continue;
    for (SpanLink& link : ld.spans) {
      DriveLink* first = link.span->drives.head();
      if (!first || !first->next) continue;
      database.SetPartners(*first->drive, *first->next->drive);
    }
  }
}

}  // namespace orvik
