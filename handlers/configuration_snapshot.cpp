/*
 * Flattens the database's linked records into the fixed-size client image. Each logical drive
 * becomes one entry through EntryOf, which follows at most two span links and has SpanCodes
 * translate the drives of each; hot spares are then gathered from the physical drive list. The
 * database is only read, and position codes become client codes on the way out.
 */
#include "handlers/configuration_snapshot.h"

#include <algorithm>

#include "database/drive_selection.h"

namespace orvik {
namespace {

// The span's drives in span order as client codes.
DriveCodes SpanCodes(const ConfigDatabase& db, const SpanRecord& span) {
  DriveCodes codes = kNoDriveCodes;
  size_t i = 0;
  for (const DriveLink* l = span.drives.head(); l && i < codes.size(); l = l->next) {
    // A link without a drive uses up no slot, so the codes stay packed at the front and the rest
    // keep the kNoDriveCodes filler.
    if (!l->drive) continue;
    codes[i++] = uint8_t(ToClientDriveCode(db, DrivePositionCode(*l->drive)));
  }
  return codes;
}

ImageEntry EntryOf(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  ImageEntry e;
  e.tag = kImageEntryTag;
  e.version = 1;
  e.number = ld.number;
  e.kind = ld.kind;
  e.state = ld.state;
  e.size = ld.size;
  e.stripe = ld.stripeSize;
  // RAID 1 is reported with 2 drives whatever the record holds.
  e.drivesPerSpan = ld.kind == kKindRaid1 ? 2 : ld.drivesPerSpan;
  e.firstSpan = e.secondSpan = kNoDriveCodes;
  e.firstSpanNumber = e.secondSpanNumber = kNoSpanNumber;
  const std::string_view path = ld.DevicePath();
  // A longer path is cut at the array's size, with no terminator added.
  std::copy_n(path.begin(), std::min(path.size(), e.devicePath.size()), e.devicePath.begin());
  const SpanLink* first = ld.spans.head();
  if (first) e.start = first->start;
  const SpanLink* links[2] = {first, first ? first->next : nullptr};
  for (int j = 0; j < 2; ++j) {
    // A missing link or span leaves that half at the defaults set above.
    if (!links[j] || !links[j]->span) continue;
    const SpanRecord& span = *links[j]->span;
    (j == 0 ? e.firstSpan : e.secondSpan) = SpanCodes(db, span);
    (j == 0 ? e.firstSpanNumber : e.secondSpanNumber) = uint8_t(span.number);
  }
  return e;
}

}  // namespace

ConfigurationImage BuildConfigurationImage(const ConfigDatabase& db) {
  ConfigurationImage image;
  image.tag = kImageTag;
  image.version = 1;
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (image.entryCount == kImageMaxEntries) break;
    image.entries[image.entryCount++] = EntryOf(db, ld);
  }
  for (const PhysicalDriveRecord& d : db.physicalDriveList) {
    // Codes name controller 0's drives only.
    if (d.state != kDriveHotSpare || (d.controller && d.controller->number != 0)) continue;
    if (image.hotSpareCount == kImageMaxHotSpares) break;
    image.hotSpares[image.hotSpareCount++] = uint8_t(ToClientDriveCode(db, DrivePositionCode(d)));
  }
  return image;
}

}  // namespace orvik
