// Candidate logical drives for the drives a client chose: the free space of
// the first chosen drive, the sizes, kinds, states and numbers of new
// logical drives. Pure computations over the database and a client's image;
// nothing is changed. Drive codes name controller 0's drives.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "database/config_database.h"
#include "handlers/configuration_image.h"

namespace orvik {

// Regions below this many KiB per drive are not offered as RAID 0 or RAID 1.
inline constexpr uint64_t kProposalMinimumKiB = 65536;
inline constexpr uint32_t kProposalStripe = 4096;

// A stretch of a drive in 512-byte sectors, both ends inclusive: used by
// the image entry `number`, or free.
struct DriveRegion {
  bool used = false;
  uint32_t number = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const DriveRegion&) const = default;
};

struct SmallestDriveResult {
  bool ok = false;                             // false: some code names no drive on controller 0
  const PhysicalDriveRecord* drive = nullptr;  // null when the list is empty
};

// Among the drives the codes before the first 0xFF name, the smallest; the
// earlier code wins a tie.
SmallestDriveResult SmallestDrive(const ConfigDatabase& db, const DriveCodes& codes);

// The lowest of 0 to 7 that no entry uses; 255 when all are taken.
uint8_t NextFreeLogicalDriveNumber(const ConfigurationImage& image);

// Rounds every entry's per-drive share down to a multiple of 4096 KiB and
// sets its size to match. false (image partly changed) when a RAID 0 entry
// has no first-span codes, since its share cannot be computed.
bool NormalizeImageSizes(ConfigurationImage& image);

// Used and free regions of the first group-1 drive, in order, up to twice
// the smallest group-1 drive's size in sectors; free regions never reach
// past it. nullopt when the smallest drive cannot be found or a RAID 0 entry
// on the drive has no codes.
std::optional<std::vector<DriveRegion>> FreeRegions(const ConfigDatabase& db,
                                                    const ConfigurationImage& image,
                                                    const DriveCodes& group1);

// At most 16 proposals (RAID 0 before RAID 1; RAID 10 for two groups and an
// empty image). nullopt when no drive is chosen, a chosen code names no
// drive, or the image cannot be normalized. `addFlag` derives the states
// from the chosen drives.
std::optional<std::vector<ImageEntry>> ProposeLogicalDrives(const ConfigDatabase& db,
                                                            ProposalRequest request, bool addFlag);

// The request PROPOSE_FROM_READY_DRIVES asks with: an empty image, one
// group of controller 0's ready drives (state 255, list order, first four)
// by position code.
ProposalRequest ReadyDrivesRequest(const ConfigDatabase& db);

}  // namespace orvik
