// Which operations a logical drive or a drive allows: the masks clients
// read and the preconditions the start requests apply. Each rule is a pure
// test of the records as they are at the moment of the request.
#pragma once

#include <cstdint>

#include "database/config_database.h"

namespace orvik {

// Bits of the logical-drive mask (code 109).
inline constexpr uint32_t kCanStartCheckBit = 1u << 0;
inline constexpr uint32_t kCanStartRebuildBit = 1u << 1;
inline constexpr uint32_t kCanStartInitializationBit = 1u << 2;
inline constexpr uint32_t kCanDeleteBit = 1u << 3;

// Bits of the drive mask (code 326).
inline constexpr uint8_t kCanStopDriveRebuildBit = 1u << 0;
inline constexpr uint8_t kCanRebuildDriveBit = 1u << 1;
inline constexpr uint8_t kCanFailDriveBit = 1u << 2;
inline constexpr uint8_t kCanMakeHotSpareBit = 1u << 3;
inline constexpr uint8_t kCanRestoreDriveBit = 1u << 4;
inline constexpr uint8_t kHasMediaErrorsBit = 1u << 5;

// Some logical drive on the first span with that number runs a rebuild, a
// check or an initialization; false when no span has the number.
bool SpanOperationRunning(const ConfigDatabase& db, uint32_t spanNumber);
// The same for the first span a logical drive lies on (false without one).
bool FirstSpanOperationRunning(const ConfigDatabase& db, const LogicalDriveRecord& ld);

bool CanStartConsistencyCheck(const LogicalDriveRecord& ld);
bool CanStartRebuild(const LogicalDriveRecord& ld);
bool CanStartInitialization(const ConfigDatabase& db, const LogicalDriveRecord& ld);
bool CanDeleteLogicalDrive(const ConfigDatabase& db, const LogicalDriveRecord& ld);
uint32_t LogicalDriveAllowedOperations(const ConfigDatabase& db, const LogicalDriveRecord& ld);

bool CanFailDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
bool CanMakeHotSpare(const PhysicalDriveRecord& drive);
bool CanRestoreDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
bool CanRebuildDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
bool CanStopDriveRebuild(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
uint8_t DriveAllowedOperations(const ConfigDatabase& db, const PhysicalDriveRecord& drive);

}  // namespace orvik
