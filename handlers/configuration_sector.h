// The IRCD sector a configuration change writes: a client's image turned
// into the sector's logical-drive entries and drive table on top of the
// sector as read, and the change a deletion makes. Pure: the caller reads
// and writes the sector.
//
// A written sector keeps every byte it does not set as read. Drive codes in
// the sector are positions, 2 and 3 written as 16 and 17.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "database/config_database.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "handlers/configuration_image.h"

namespace orvik {

// An entry of the image lies on a span where an operation runs.
inline constexpr int kSpanOperationRunning = -99;

struct SectorPlan {
  // 0, -1 (the image cannot be written) or kSpanOperationRunning.
  int result = -1;
  mp133::SectorBytes sector{};
  // Entries the new sector holds (sector byte 9).
  uint8_t entryCount = 0;
  // The image as written: codes as positions, sizes normalized.
  ConfigurationImage image;
};

// The new sector for `image` over `original`, with `add` added to the
// existing configuration. -1 for an image with more than 8 entries or 29
// hot spares, an entry numbered above 7, of a kind other than RAID 0, 1 or
// 10, a RAID 0 entry without codes, or (with `add`) an entry with a state
// whose first span has no logical drive in the database. With logical
// drives the sector carries "$_IDE$" and a valid header checksum in byte 6;
// without, its byte 0 is raised so that no signature is found.
SectorPlan PlanConfigurationSector(const ConfigDatabase& db, const mp133::SectorBytes& original,
                                   ConfigurationImage image, bool add);

// The text listing the logical drives `from` to `to` - 1 of a written image,
// each as "\nLogical Drive#%d size %ld MB type RaidN", by number; numbers
// without an entry are left out. At most 1024 bytes.
std::string ConfigurationDescription(const ConfigurationImage& image, uint32_t from, uint32_t to);

// The sector without the logical drive in `slot`: the entry count drops
// when it is the last entry (the header checksum follows), else the entry
// is marked not in use; the drive-table records of `releasedPositions`
// become "not configured". `slot` must be below 8.
mp133::SectorBytes SectorWithoutLogicalDrive(const mp133::SectorBytes& original, uint32_t slot,
                                             std::span<const uint8_t> releasedPositions);

}  // namespace orvik
