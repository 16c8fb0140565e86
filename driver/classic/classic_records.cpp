/*
 * Copies a driver table entry into a drive record, finds the record that an entry or a driver id
 * stands for, and works out the pairs of mirrored arrays. The lookups return pointers to the
 * database's own records, or null when nothing matches, so a result lasts only as long as its
 * record. Pairing goes by member index, which therefore has to be set on every linked member
 * before the partners are linked.
 */
#include "driver/classic/classic_records.h"

#include <string>
#include <vector>

namespace orvik {
namespace {

std::string WithoutTrailingBlanks(std::string text) {
  // Text that is empty or all blanks has no last character to find and becomes empty; "AB  " finds
  // index 1 and keeps two characters.
  size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

void FillClassicDrive(PhysicalDriveRecord& drive, const classic::DriveEntry& entry) {
  drive.size = entry.sizeSectors / 2;
  drive.text1 = WithoutTrailingBlanks(entry.firmware);
  drive.text2 = WithoutTrailingBlanks(entry.model);
  drive.text3 = WithoutTrailingBlanks(entry.serial);
  drive.channel = entry.Channel();
  drive.device = entry.Device();
  drive.state = entry.state;
  drive.transferMode = entry.transferMode;
  drive.driverFlags = {entry.presentFlag, entry.presentFlagA, entry.presentFlagB};
}

bool IsAtEntry(const PhysicalDriveRecord& drive, const classic::DriveEntry& entry) {
  return drive.controller && drive.controller->number == entry.controller &&
         drive.channel == entry.Channel() && drive.device == entry.Device();
}

void ClearOperationDrives(LogicalDriveRecord& ld) {
  ld.sourceDrives.fill(0xFF);
  ld.targetDrives.fill(0xFF);
}

bool IsMirroredKind(uint32_t kind) { return kind == kKindRaid1 || kind == kKindRaid10; }

LogicalDriveRecord* FindClassicLogicalDrive(const ConfigDatabase& db, int32_t driverId) {
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (ld.kind != SPARE_POOL_KIND && ld.driverId == driverId)
      return const_cast<LogicalDriveRecord*>(&ld);
  }
  return nullptr;
}

PhysicalDriveRecord* FindClassicMember(const ConfigDatabase& db, int32_t driverId,
                                       uint32_t memberIndex) {
  LogicalDriveRecord* ld = FindClassicLogicalDrive(db, driverId);
  if (!ld) return nullptr;
  for (DriveLink& link : ld->members) {
    if (link.drive->memberIndex == memberIndex) return link.drive;
  }
  return nullptr;
}

PhysicalDriveRecord* FindClassicDrive(const ConfigDatabase& db, const classic::DriveEntry& entry) {
  return db.FindPhysicalDrive(entry.controller, entry.Channel(), entry.Device());
}

void LinkClassicPartners(ConfigDatabase& db, LogicalDriveRecord& ld) {
  std::vector<PhysicalDriveRecord*> bySlot;
  for (DriveLink& link : ld.members) {
    // Old pairs are cleared first, even for a kind without mirrors, so no stale partner survives a
    // relink.
    db.ClearPartner(*link.drive);
    bySlot.push_back(link.drive);
  }
  if (!IsMirroredKind(ld.kind)) return;
  for (PhysicalDriveRecord* a : bySlot) {
    // With slots 0, 2 and 3 filled, 0 finds no partner and 2 pairs with 3.
    if (a->memberIndex % 2 != 0) continue;
    for (PhysicalDriveRecord* b : bySlot) {
      if (b->memberIndex == a->memberIndex + 1) db.SetPartners(*a, *b);
    }
  }
}

uint32_t ClassicSourceMask(const LogicalDriveRecord& ld) {
  if (!IsMirroredKind(ld.kind)) return 0;
  std::vector<const PhysicalDriveRecord*> members;
  for (const DriveLink& link : ld.members) members.push_back(link.drive);
  uint32_t mask = 0;
  // Media error counts of 5, 2, 0 and 0 give bit 1 for the first pair and, on a tie, bit 2 for the
  // second: a mask of 6. A last member without a second is picked itself, and the bound of 32
  // keeps the shifts inside the mask.
  for (size_t k = 0; 2 * k < members.size() && 2 * k + 1 < 32; ++k) {
    const bool complete = 2 * k + 1 < members.size();
    if (complete && members[2 * k]->mediaErrorCount() > members[2 * k + 1]->mediaErrorCount())
      mask |= 1u << (2 * k + 1);
    else
      mask |= 1u << (2 * k);
  }
  return mask;
}

}  // namespace orvik
