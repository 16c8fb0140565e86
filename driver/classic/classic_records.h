// Turning the classic driver's table entries into database records, and
// the lookups its requests need.
#pragma once

#include <cstdint>

#include "database/config_database.h"
#include "driver/classic/wire/classic_drive_entry.h"

namespace orvik {

// The spare pool's driver id: the driver's ids are 0 to 15, so no error
// entry or status answer can name the pool.
inline constexpr int32_t kClassicSparePoolId = -1;

// Size, texts (record order: firmware, model, serial), address, state,
// transfer mode and presence bytes of the entry. Member index, partner and
// SMART state are the caller's.
void FillClassicDrive(PhysicalDriveRecord& drive, const classic::DriveEntry& entry);

bool IsAtEntry(const PhysicalDriveRecord& drive, const classic::DriveEntry& entry);

// A logical drive's source and target lists hold no drive (0xFF).
void ClearOperationDrives(LogicalDriveRecord& ld);

bool IsMirroredKind(uint32_t kind);

// The logical drive with that driver id, never the spare pool.
LogicalDriveRecord* FindClassicLogicalDrive(const ConfigDatabase& db, int32_t driverId);
// The member with that index of the logical drive with that id, never a spare.
PhysicalDriveRecord* FindClassicMember(const ConfigDatabase& db, int32_t driverId,
                                       uint32_t memberIndex);
// The drive at the entry's controller and address.
PhysicalDriveRecord* FindClassicDrive(const ConfigDatabase& db, const classic::DriveEntry& entry);

// Mirror partners by slot: 2k and 2k+1 of a mirrored kind, both present.
void LinkClassicPartners(ConfigDatabase& db, LogicalDriveRecord& ld);

// Which member of each pair is read from by a start: bit 2k the first,
// bit 2k+1 the second (it has fewer media errors). 0 for unmirrored kinds.
uint32_t ClassicSourceMask(const LogicalDriveRecord& ld);

}  // namespace orvik
