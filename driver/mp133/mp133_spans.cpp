// Spans from the IRCD sector: which drives each logical drive's spans hold,
// kept across rescans so that a span keeps its identity while its drives
// come and go.
#include <algorithm>
#include <array>

#include "database/allocation_failure.h"
#include "driver/mp133/mp133_backend.h"

namespace orvik {
namespace {

constexpr uint32_t kMaxSpansPerEntry = 2;
constexpr uint32_t kMaxDrivesPerSpanEntry = 4;

uint32_t DriveCount(const mp133::IrcdEntry& e) {
  return std::min<uint32_t>(e.drivesPerSpan, kMaxDrivesPerSpanEntry);
}

}  // namespace

PhysicalDriveRecord* Mp133Backend::DriveAt(uint32_t controllerNumber, uint32_t position) const {
  return db()->FindPhysicalDrive(controllerNumber, mp133::PositionChannel(position),
                                 mp133::PositionDevice(position));
}

SpanRecord* Mp133Backend::FindSpanOfDrives(const mp133::IrcdSpan& span, uint32_t driveCount,
                                           int* status) {
  *status = 0;
  SpanRecord* found = nullptr;
  for (uint32_t k = 0; k < driveCount; ++k) {
    // The lookup goes by the first controller, as the sector's drive codes do.
    PhysicalDriveRecord* drive = DriveAt(0, mp133::SectorCodeToPosition(span.driveCodes[k]));
    if (!drive || !drive->span) continue;
    if (!found) {
      found = drive->span;
    } else if (drive->span != found) {
      log_.LogMessage(kMp133Module, __LINE__, SEVERITY_ERROR, "Internal error #%d",
                      kInternalErrorSpans);
      RequestExit(1);
      *status = -1;
      return nullptr;
    }
  }
  return found;
}

int Mp133Backend::BuildSpans(ControllerRecord& controller) {
  ConfigDatabase* database = db();
  if (!database) return -1;
  mp133::IrcdSector sector;
  if (ReadIrcdSector(&sector) != 0) return -1;
  uint32_t counter = 0;
  for (size_t i = 0; i < sector.UsableEntryCount(); ++i) {
    const mp133::IrcdEntry& e = sector.entries[i];
    if (!e.InUse()) continue;
    LogicalDriveRecord* ld = database->FindLogicalDriveById(int32_t(i));
    if (!ld) return -1;
    uint32_t spanCount = std::min<uint32_t>(e.spanCount, kMaxSpansPerEntry);
    uint32_t driveCount = DriveCount(e);
    // Relinking below reorders the logical drive's span links; the fallback
    // goes by the order they had before.
    std::array<SpanRecord*, kMaxSpansPerEntry> linked{};
    for (uint32_t j = 0; j < kMaxSpansPerEntry; ++j)
      if (SpanLink* link = ld->spans.At(j)) linked[j] = link->span;
    for (uint32_t j = 0; j < spanCount; ++j) {
      const mp133::IrcdSpan& entrySpan = e.spans[j];
      int status = 0;
      SpanRecord* span = FindSpanOfDrives(entrySpan, driveCount, &status);
      if (status != 0) return -1;
      if (!span) span = linked[j];
      if (!span) {
        std::unique_ptr<SpanRecord> fresh = database->NewRecord<SpanRecord>();
        if (!fresh) return OutOfMemory(kMp133Module, __LINE__, kAllocationFailureExitStatus);
        fresh->number = counter++;
        span = database->AddSpan(std::move(fresh));
      } else {
        // A span that stays keeps its number; later new ones must not repeat it.
        counter = std::max(counter, span->number + 1);
        database->UnlinkAllDrivesFromSpan(*span);
        database->UnlinkSpanFromLogicalDrive(*span, *ld);
        database->UnlinkLogicalDriveFromSpan(*ld, *span);
      }
      for (uint32_t k = 0; k < driveCount; ++k) {
        PhysicalDriveRecord* drive =
            DriveAt(controller.number, mp133::SectorCodeToPosition(entrySpan.driveCodes[k]));
        if (!drive) continue;
        if (!database->LinkDriveToSpan(*drive, *span))
          return OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus);
        drive->spanPosition = k;
      }
      SpanLink* link = database->LinkSpanToLogicalDrive(*span, *ld);
      if (!link) return OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus);
      link->start = entrySpan.start;
      if (!database->LinkLogicalDriveToSpan(*ld, *span))
        return OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus);
    }
  }
  return 0;
}

}  // namespace orvik
