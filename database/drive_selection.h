// Which drive copies to which before a rebuild or consistency check of a
// mirrored logical drive starts: the source/target address pairs, the
// replacement drive for a pair that lost a member, and the drive a single
// drive is rebuilt from. Shared by the backends and the drive-rebuild
// requests.
//
// Also the database side of the operation events: drive addresses and
// positions, the names in drive messages and the start report.
//
// None of these lock: callers hold the database lock while they run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "database/config_database.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {

class MessageLog;

// The driver's 8-bit name of a drive, from its controller number c:
// parallel ATA c*4 + channel*2 + device; serial ATA c*4 + 0 (channel 0
// master), 2 (channel 1 master), 4 (channel 0 slave), 6 (channel 1 slave).
uint8_t DriveAddress(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
// The first drive of the list with that address.
PhysicalDriveRecord* FindDriveByAddress(const ConfigDatabase& db, uint8_t address);

inline constexpr size_t kMaxDrivePairs = 32;

// Entry i of both lists forms pair i. More than 32 pairs are not kept.
struct DrivePairs {
  std::array<uint8_t, kMaxDrivePairs> sources{};
  std::array<uint8_t, kMaxDrivePairs> targets{};
  int count = 0;
};

// The pairs that need work: on an optimal logical drive every online pair
// is checked from the drive with fewer media errors; otherwise each broken
// pair is rebuilt from its online member onto the rebuilding partner or a
// chosen replacement. Targets lose their newlyInserted flag. 0, or -1 when
// the logical drive (or, on spans, the mirrored one it lies with) is not
// RAID 1 or RAID 10.
int ComputeDrivePairs(ConfigDatabase& db, int driverKind, LogicalDriveRecord& logicalDrive,
                      DrivePairs* pairs);

// The smallest suitable replacement for a partner of `drive` (earliest on
// equal sizes), or null. On `drive`'s controller unless the classic driver
// runs. `restrictFailed` nonzero (an automatic rebuild) admits a failed
// drive only when it is newly inserted. Drives among the first `count`
// `chosen` addresses are never taken again.
PhysicalDriveRecord* ChooseSpareDrive(const ConfigDatabase& db, int driverKind,
                                      const PhysicalDriveRecord& drive, uint32_t restrictFailed,
                                      std::span<const uint8_t> chosen, int count);

// The drive `target` is to be rebuilt from: its partner whatever its state,
// else a member of the first degraded mirrored logical drive without a
// running operation whose space fits on `target`. Null when none.
PhysicalDriveRecord* FindRebuildSource(const ConfigDatabase& db, const PhysicalDriveRecord& target);

// KiB a replacement must hold under the span-based model: the size plus
// start of the logical drive lying furthest into the drive's span;
// 0xFFFFFFFF without a span (nothing is large enough), 0 for an empty span.
uint32_t RequiredSpanSize(const ConfigDatabase& db, const PhysicalDriveRecord& drive);

// The first RAID 1 or RAID 10 logical drive on the drive's span, or null.
LogicalDriveRecord* FindMirroredLogicalDrive(const ConfigDatabase& db,
                                             const PhysicalDriveRecord& drive);

bool DriveAlreadyChosen(const ConfigDatabase& db, const PhysicalDriveRecord& drive,
                        std::span<const uint8_t> list, int count);

// Position code 0..3 of the drive.
uint8_t DrivePositionCode(const PhysicalDriveRecord& drive);
// The first drive on that controller with that position code; 16 and 17
// are taken as 2 and 3.
PhysicalDriveRecord* FindDriveByPosition(const ConfigDatabase& db, uint32_t controllerNumber,
                                         uint32_t positionCode);
// By the first controller's bus type.
uint32_t ToClientDriveCode(const ConfigDatabase& db, uint32_t code);
uint32_t FromClientDriveCode(const ConfigDatabase& db, uint32_t code);

// "Primary Master" ... "Secondary Slave" on parallel ATA, "PORT # 0" ...
// "PORT # 3" on serial ATA, followed by "(Controller#n)" when there is more
// than one controller.
std::string PhysicalDriveDisplayName(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
// "Sparepool", or "Logical Drive#n".
std::string LogicalDriveDisplayName(const LogicalDriveRecord& logicalDrive);

// The start report of a rebuild (or a check, operation 'C') with the first
// `count` pairs of the lists: start text and start event.
void LogOperationStart(const ConfigDatabase& db, MessageLog& log, EventRing& ring,
                       const LogicalDriveRecord& logicalDrive, char operation,
                       std::span<const uint8_t> sources, std::span<const uint8_t> targets,
                       int count, bool takenOver = false);
// The classic backend's start text from the member pairs; no event.
void LogOperationStartFromMembers(const ConfigDatabase& db, MessageLog& log,
                                  const LogicalDriveRecord& logicalDrive, char operation,
                                  uint32_t sourceMask);

}  // namespace orvik
