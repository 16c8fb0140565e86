// The daemon's in-memory picture of the RAID configuration: four owning
// lists (controllers, logical drives, spans, physical drives), the versions
// read at build time, and the primitive add, link, unlink, find and remove
// operations the driver backends build it with.
//
// Thread safety: the database does no locking of its own. Every caller
// holds mutex() while it uses records (main thread for a whole request or
// poll cycle, workers per lookup or update). Each release of it counts as a
// change (DatabaseMutex), which is what cached replies are checked against.
// The flags live in DaemonFlags and are atomic.
//
// Ownership: records enter the database through the Add/Insert calls and
// are freed only by the Remove calls and ClearDatabase, which also drop
// every link and reference to what they free. Record and link allocation
// never throws: NewRecord and the Link calls answer null when memory runs
// out, and the caller reports it (LogAllocationFailure) and ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "common/daemon_flags.h"
#include "database/database_mutex.h"
#include "database/record_list.h"
#include "database/records.h"

namespace orvik {

struct DriverVersion {
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  uint32_t revision = 0;  // nonzero: a letter suffix (1 = 'a')
};

struct IrcdVersion {
  uint16_t majorVersion = 0;  // 3: span-based model; 2 or lower: older model
  uint16_t minorVersion = 0;
  uint32_t reserved = 0;
};

struct ControllerFeatures {
  uint16_t badBlockVersion = 0;  // nonzero only when bad-block logs are supported
  uint16_t value2 = 0;
  uint32_t value3 = 0;
};

class ConfigDatabase {
 public:
  explicit ConfigDatabase(DaemonFlags& flags) : flags_(flags) {}
  ConfigDatabase(const ConfigDatabase&) = delete;
  ConfigDatabase& operator=(const ConfigDatabase&) = delete;
  ~ConfigDatabase() { ClearDatabase(true); }

  // The lists. Walk them freely; change them only through the calls below.
  RecordList<ControllerRecord> controllerList;
  RecordList<LogicalDriveRecord> logicalDriveList;
  RecordList<SpanRecord> spanList;
  RecordList<PhysicalDriveRecord> physicalDriveList;

  DriverVersion driverVersion;
  IrcdVersion ircdVersion;
  ControllerFeatures controllerFeatures;

  DaemonFlags& flags() { return flags_; }
  DatabaseMutex& mutex() { return mutex_; }
  // Moves on with every release of mutex() that may have changed a record.
  uint64_t generation() const { return mutex_.generation(); }

  // The two version tests the rules use; they differ for majors above 3.
  bool IrcdMajorAbove2() const { return ircdVersion.majorVersion > 2; }
  bool IrcdMajorIs3() const { return ircdVersion.majorVersion == 3; }
  // busType of the first controller (parallel ATA when there is none).
  uint32_t FirstBusType() const;

  // A zero-filled record, or null when memory ran out.
  template <typename T>
  std::unique_ptr<T> NewRecord() {
    return std::unique_ptr<T>(Allocate<T>());
  }

  // Adding. Each takes ownership and returns the record, which the caller
  // may go on filling; a null record (failed NewRecord) gives null back.
  ControllerRecord* AddController(std::unique_ptr<ControllerRecord> controller);
  ChannelRecord* AddChannel(ControllerRecord& controller, std::unique_ptr<ChannelRecord> channel);
  // Older model: keeps number order as long as each new logical drive takes
  // the lowest free number (set by the caller). Above IRCD 2: creation order.
  LogicalDriveRecord* AddLogicalDrive(std::unique_ptr<LogicalDriveRecord> logicalDrive);
  SpanRecord* AddSpan(std::unique_ptr<SpanRecord> span);
  // Sorted by (controller number, channel, device), or by (controller number,
  // device, channel) when the first controller is serial ATA; an equal key
  // goes behind the existing ones. The controller comes from the drive's
  // controller reference, so link the drive to its controller first. A drive
  // linked before insertion must be inserted (or unlinked) before its owner
  // lets go of it.
  PhysicalDriveRecord* InsertPhysicalDrive(std::unique_ptr<PhysicalDriveRecord> drive);
  // Numbers 0, 1, 2, ... in list order; run after each batch of insertions.
  void NumberPhysicalDrives();

  // Linking: one new link node each, null when memory ran out (nothing is
  // changed then).
  DriveLink* LinkDriveToLogicalDrive(PhysicalDriveRecord& drive, LogicalDriveRecord& logicalDrive);
  // The same, placing the member link at a 0-based position of the member
  // list (at the end when the list is shorter).
  DriveLink* LinkDriveToLogicalDriveAt(PhysicalDriveRecord& drive, LogicalDriveRecord& logicalDrive,
                                       size_t position);
  DriveLink* LinkDriveToController(PhysicalDriveRecord& drive, ControllerRecord& controller);
  DriveLink* LinkDriveToSpan(PhysicalDriveRecord& drive, SpanRecord& span);
  // The caller fills in the start of the logical drive on the span.
  SpanLink* LinkSpanToLogicalDrive(SpanRecord& span, LogicalDriveRecord& logicalDrive);
  LogicalDriveLink* LinkLogicalDriveToSpan(LogicalDriveRecord& logicalDrive, SpanRecord& span);
  // Makes a and b each other's partner, first releasing their old partners.
  void SetPartners(PhysicalDriveRecord& a, PhysicalDriveRecord& b);
  // Clears the drive's partner and the partner's reference back to it.
  void ClearPartner(PhysicalDriveRecord& drive);

  // Unlinking. Removing what is not linked does nothing.
  // Drops every member link; a member's logical-drive reference is cleared
  // when it names this logical drive.
  void UnlinkAllDrivesFromLogicalDrive(LogicalDriveRecord& logicalDrive);
  // Drops every drive link; a drive's span reference is cleared when it
  // names this span.
  void UnlinkAllDrivesFromSpan(SpanRecord& span);
  // From the given logical drive, or from the drive's own one when null.
  // The drive's reference stays as it is.
  void UnlinkDriveFromLogicalDrive(PhysicalDriveRecord& drive, LogicalDriveRecord* logicalDrive);
  void UnlinkDriveFromSpan(PhysicalDriveRecord& drive, SpanRecord* span);
  void UnlinkSpanFromLogicalDrive(SpanRecord& span, LogicalDriveRecord& logicalDrive);
  void UnlinkLogicalDriveFromSpan(LogicalDriveRecord& logicalDrive, SpanRecord& span);
  // Also clears the drive's controller reference.
  void UnlinkDriveFromController(PhysicalDriveRecord& drive);

  // Finding: first match in list order, null when none.
  ControllerRecord* FindController(uint32_t number) const;
  LogicalDriveRecord* FindLogicalDrive(uint32_t number) const;
  LogicalDriveRecord* FindLogicalDriveById(int32_t driverId) const;
  PhysicalDriveRecord* FindPhysicalDrive(uint32_t controllerNumber, uint32_t channel,
                                         uint32_t device) const;
  // The drive whose logical drive has that driverId and which has that
  // memberIndex.
  PhysicalDriveRecord* FindMemberDrive(int32_t driverId, uint32_t memberIndex) const;
  LogicalDriveRecord* FindSparePool() const;
  // IRCD 3: some drive is a hot spare; otherwise a spare pool record exists.
  bool HasSparePool() const;

  // Removing. Each drops every link to the record and every reference to it
  // from other records before freeing it; false when it is not in its list.
  bool RemovePhysicalDrive(PhysicalDriveRecord* drive);
  bool RemoveLogicalDrive(LogicalDriveRecord* logicalDrive);
  void RemoveSparePool();

  // IRCD 3, after spans changed: members follow the spans, and each span
  // drive belongs to the first logical drive on its span. 0, or -1 when a
  // link could not be allocated (membership is then incomplete).
  int RebuildMembership();

  // Frees logical drives, spans and physical drives with all their links;
  // with `all` the controllers too. Controllers that stay lose their drive
  // links. The event ring is not kept here; its owner clears it.
  void ClearDatabase(bool all);

  // Tests: let `count` more record or link allocations succeed, then fail
  // every one; a negative count never fails.
  void FailAllocationsAfter(long count) { allocationsLeft_ = count; }

 private:
  template <typename T>
  T* Allocate() {
    if (allocationsLeft_ == 0) return nullptr;
    if (allocationsLeft_ > 0) --allocationsLeft_;
    return new (std::nothrow) T();
  }
  void DetachPhysicalDrive(PhysicalDriveRecord& drive);
  void DetachLogicalDrive(LogicalDriveRecord& logicalDrive);

  DaemonFlags& flags_;
  DatabaseMutex mutex_;
  long allocationsLeft_ = -1;
};

}  // namespace orvik
