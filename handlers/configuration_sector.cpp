/*
 * Works out the configuration sector that a client's image asks for and hands it back to the
 * caller; nothing is written to a drive here. PlanConfigurationSector decodes the original sector,
 * turns client drive codes into positions, lays the image's logical drives over the entries,
 * rebuilds the drive-use table and has Finish add signature and checksum. The order matters: codes
 * must be positions before they index the drive-use table, and hot spares are marked after
 * members. SectorWithoutLogicalDrive removes a single entry, and ConfigurationDescription puts an
 * image into words.
 */
#include "handlers/configuration_sector.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>

#include "database/drive_selection.h"
#include "handlers/operation_rules.h"
#include "handlers/proposals.h"

namespace orvik {
namespace {

using mp133::IrcdEntry;
using mp133::IrcdSector;

// Seven characters with the closing zero, and Finish copies all seven.
constexpr char kSignature[7] = "$_IDE$";
constexpr size_t kDescriptionLimit = 1024;

using PositionSet = std::bitset<4>;

// Codes up to the first 0xFF travel as client codes; the rest stay as sent.
void ToPositions(const ConfigDatabase& db, DriveCodes& codes) {
  for (size_t i = 0; i < DriveCodeCount(codes); ++i)
    codes[i] = uint8_t(FromClientDriveCode(db, codes[i]));
}

// A span's codes into the sector; every drive named becomes used.
void WriteSpanCodes(const DriveCodes& codes, std::array<uint8_t, 4>& out,
                    std::array<uint8_t, 4>& driveUse, PositionSet& used) {
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint8_t c = codes[i];
    out[i] = mp133::PositionToSectorCode(c);
    // Each code is translated into the sector, but only positions 0 to 3 have a place in driveUse,
    // so 0xFF stops here. A drive that already has a mark other than not configured keeps it.
    if (c > 3) continue;
    if (driveUse[c] == mp133::kIrcdDriveNotConfigured) driveUse[c] = mp133::kIrcdDriveInUse;
    used.set(c);
  }
}

// The sector entry of the first logical drive on the span, or null.
const IrcdEntry* OriginalEntryOfSpan(const ConfigDatabase& db, const IrcdSector& original,
                                     uint8_t spanNumber) {
  for (const SpanRecord& span : db.spanList) {
    if (span.number != spanNumber) continue;
    const LogicalDriveLink* first = span.logicalDrives.head();
    if (!first || !first->logicalDrive) return nullptr;
    // The driver id doubles as the slot in the sector. The result points into original, which must
    // outlive it.
    const int32_t slot = first->logicalDrive->driverId;
    if (slot < 0 || size_t(slot) >= mp133::kIrcdMaxEntries) return nullptr;
    return &original.entries[size_t(slot)];
  }
  return nullptr;
}

bool KnownKind(uint32_t kind) {
  return kind == kKindRaid0 || kind == kKindRaid1 || kind == kKindRaid10;
}

// Turns KiB into 512-byte sectors and divides them: 163840 KiB over two striped drives gives
// 163840 sectors each, while a RAID 1, with divisor 1, gets 327680. The doubling is done in 64
// bits because sizes from 2 TiB up would overflow 32.
uint32_t Share(uint32_t size, uint8_t divisor) { return uint32_t(uint64_t(size) * 2 / divisor); }

mp133::SectorBytes Finish(IrcdSector& s) {
  if (s.entryCount != 0)
    std::copy(std::begin(kSignature), std::end(kSignature), s.signature.begin());
  mp133::SectorBytes bytes = mp133::EncodeIrcdSector(s);
  // The checksum is taken from the encoded bytes, so the signature has to be in place before this.
  bytes[mp133::kIrcdChecksumOffset] = mp133::IrcdHeaderChecksum(bytes);
  // No signature, no configuration: the firmware finds none.
  if (s.entryCount == 0) ++bytes[0];
  return bytes;
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case kKindRaid0:
      return "type Raid0";
    case kKindRaid1:
      return "type Raid1";
    case kKindRaid10:
      return "type Raid10";
    default:
      return "";
  }
}

}  // namespace

// The image stands for the whole configuration even with add: slots it leaves out end up unused or
// past the entry count. With add, the drive-use marks start from the original sector, and a
// logical drive that is not optimal keeps its written codes. The result becomes 0 only at the end;
// after an early return the sector and image in the plan are not filled in.
SectorPlan PlanConfigurationSector(const ConfigDatabase& db, const mp133::SectorBytes& original,
                                   ConfigurationImage image, bool add) {
  SectorPlan plan;
  if (image.entryCount > kImageMaxEntries || image.hotSpareCount > kImageMaxHotSpares) return plan;
  const IrcdSector o = *mp133::DecodeIrcdSector(original);
  IrcdSector s = o;
  const size_t n = image.entryCount;

  // The image was passed by value, so this changes the local copy. The plan returns that copy, and
  // its drive codes are then positions, not client codes.
  for (size_t k = 0; k < n; ++k) {
    ToPositions(db, image.entries[k].firstSpan);
    ToPositions(db, image.entries[k].secondSpan);
  }
  for (size_t h = 0; h < image.hotSpareCount; ++h)
    image.hotSpares[h] = uint8_t(FromClientDriveCode(db, image.hotSpares[h]));

  PositionSet used;
  s.signature[mp133::kIrcdChecksumOffset] = 0;
  if (!add) s.driveUse.fill(mp133::kIrcdDriveNotConfigured);
  if (!NormalizeImageSizes(image)) return plan;

  int highest = -1;
  for (size_t k = 0; k < n; ++k) {
    const ImageEntry& e = image.entries[k];
    if (SpanOperationRunning(db, e.firstSpanNumber)) {
      plan.result = kSpanOperationRunning;
      return plan;
    }
    if (e.number >= mp133::kIrcdMaxEntries || !KnownKind(e.kind)) return plan;
    highest = std::max(highest, int(e.number));
    IrcdEntry& t = s.entries[e.number];
    // A stripe of 64 is stored as 16.
    t.stripeValue = uint16_t((e.stripe & 0xFFFF) / 4);
    // RAID 1 and RAID 10 share code 1; the span count of 1 or 2 tells them apart.
    t.raidCode = e.kind == kKindRaid0 ? 0 : 1;
    t.drivesPerSpan = e.kind == kKindRaid0 ? uint8_t(DriveCodeCount(e.firstSpan)) : 2;
    t.spanCount = e.kind == kKindRaid10 ? 2 : 1;
    const uint8_t divisor = e.kind == kKindRaid0 ? t.drivesPerSpan : t.spanCount;
    t.spans[0].driveSectors = Share(e.size, divisor);
    t.spans[0].start = e.start;
    WriteSpanCodes(e.firstSpan, t.spans[0].driveCodes, s.driveUse, used);
    if (add && e.state != 0) {
      // A logical drive that is not optimal keeps the codes it was written
      // with, missing members included.
      const IrcdEntry* before = OriginalEntryOfSpan(db, o, e.firstSpanNumber);
      if (!before) return plan;
      // The codes come from the untouched decoded original, because the entry in s was overwritten
      // a few lines above.
      t.spans[0].driveCodes = before->spans[0].driveCodes;
    }
    if (e.kind == kKindRaid10) {
      t.spans[1].driveSectors = Share(e.size, t.spanCount);
      t.spans[1].start = e.start;
      WriteSpanCodes(e.secondSpan, t.spans[1].driveCodes, s.driveUse, used);
    }
  }

  // The count reaches up to the highest slot, not the number of entries sent: numbers 0 and 3 give
  // 4, with slots 1 and 2 unused. An empty image leaves highest at -1 and gives 0.
  s.entryCount = uint8_t(highest + 1);
  for (size_t i = 0; i < s.entryCount; ++i) s.entries[i].state = mp133::kIrcdEntryUnused;
  for (size_t k = 0; k < n; ++k)
    s.entries[image.entries[k].number].state = uint8_t(image.entries[k].state);

  for (size_t h = 0; h < image.hotSpareCount; ++h) {
    const uint8_t p = image.hotSpares[h];
    if (p > 3) continue;
    // Set without looking at the present mark, so a position named both as member and as spare
    // ends up as hot spare.
    s.driveUse[p] = mp133::kIrcdDriveHotSpare;
    used.set(p);
  }
  // Clears marks carried over from the original for drives that the image no longer names.
  for (size_t p = 0; p < 4; ++p)
    if (!used.test(p)) s.driveUse[p] = mp133::kIrcdDriveNotConfigured;

  plan.sector = Finish(s);
  plan.entryCount = s.entryCount;
  plan.image = image;
  plan.result = 0;
  return plan;
}

// Covers the numbers from up to but not including to, in number order whatever the order in the
// image. A size of 163840 KiB is shown as 160 MB, and if two entries share a number the first is
// used.
std::string ConfigurationDescription(const ConfigurationImage& image, uint32_t from, uint32_t to) {
  std::string out;
  for (uint32_t l = from; l < to; ++l) {
    for (size_t k = 0; k < image.UsableEntryCount(); ++k) {
      const ImageEntry& e = image.entries[k];
      if (e.number != l) continue;
      char line[96];
      std::snprintf(line, sizeof line, "\nLogical Drive#%d size %ld MB %s", int(l),
                    long(e.size / 1024), KindName(e.kind));
      // Stops before a line that would pass the limit, so the text never ends in a partial line
      // because of it.
      if (out.size() + std::strlen(line) > kDescriptionLimit) return out;
      out += line;
      break;
    }
  }
  return out;
}

mp133::SectorBytes SectorWithoutLogicalDrive(const mp133::SectorBytes& original, uint32_t slot,
                                             std::span<const uint8_t> releasedPositions) {
  IrcdSector s = *mp133::DecodeIrcdSector(original);
  // Only the last slot can be dropped by lowering the count. With three entries, deleting slot 2
  // leaves a count of 2, while deleting slot 1 keeps 3 and marks the slot unused, so that slot 2
  // keeps its number.
  const bool last = s.entryCount == slot + 1;
  if (last)
    --s.entryCount;
  else if (slot < mp133::kIrcdMaxEntries)
    s.entries[slot].state = mp133::kIrcdEntryUnused;
  for (uint8_t p : releasedPositions)
    if (p < 4) s.driveUse[p] = mp133::kIrcdDriveNotConfigured;
  mp133::SectorBytes bytes = mp133::EncodeIrcdSector(s);
  if (last) bytes[mp133::kIrcdChecksumOffset] = mp133::IrcdHeaderChecksum(bytes);
  return bytes;
}

}  // namespace orvik
