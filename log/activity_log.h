// The activity log: a fixed-size binary file holding a ring of 18-byte
// records, one per background-operation event of a logical drive. It
// survives restarts and is read back by management clients.
//
// File layout (little-endian):
//   0  u8   tag 0x11            carried unchanged by appends, ignored by readers
//   1  u8   tag 0x02
//   2  i32  current             1-based slot of the newest record, 0 when empty
//   6  i32  highest             slots in use (never decreases) = record count
//   10 i32  capacity            (sizeKiB * 1024 - 14) / 18
//   14 ...  slot n (1-based) at 14 + (n - 1) * 18
//
// Record layout: 0 code, 1 logical drive (low 8 bits), 2 weekday (0 Sunday),
// 3 hour, 4 minute, 5 second, 6 century, 7 year in century, 8 month (0 Jan),
// 9 day of month, 10 i32 value 1 (mismatches), 14 i32 value 2 (errors).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/background_writer.h"
#include "platform/system_clock.h"

namespace orvik {

class MessageLog;
class Paths;

enum ActivityCode : uint8_t {
  ACTIVITY_REBUILD_STARTED = 1,
  ACTIVITY_REBUILD_STOPPED = 2,
  ACTIVITY_CHECK_STARTED = 3,
  ACTIVITY_CHECK_STOPPED = 4,
  ACTIVITY_REBUILD_ABORTED = 5,
  ACTIVITY_CHECK_ABORTED = 6,
  ACTIVITY_REBUILD_COMPLETED = 7,
  ACTIVITY_CHECK_COMPLETED = 8,
  ACTIVITY_INIT_STARTED = 9,
  ACTIVITY_INIT_STOPPED = 10,
  ACTIVITY_INIT_ABORTED = 11,
  ACTIVITY_INIT_COMPLETED = 12,
  ACTIVITY_CHECK_COMPLETED_CORRECTED = 13,
  ACTIVITY_CHECK_COMPLETED_UNCORRECTED = 14,
};

inline constexpr size_t kActivityHeaderSize = 14;
inline constexpr size_t kActivityRecordSize = 18;
inline constexpr int32_t kDefaultActivityLogKiB = 100;
// Larger files would put offsets beyond a signed 32-bit length.
inline constexpr int32_t kMaxActivityLogKiB = 2097151;

struct ActivityRecord {
  uint8_t code = 0;
  uint8_t logicalDrive = 0;
  uint8_t weekday = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t century = 0;
  uint8_t yearInCentury = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  int32_t value1 = 0;
  int32_t value2 = 0;

  bool operator==(const ActivityRecord&) const = default;
};

struct ActivityLogHeader {
  uint8_t tag1 = 0x11;
  uint8_t tag2 = 0x02;
  int32_t current = 0;
  int32_t highest = 0;
  int32_t capacity = 0;
};

// The one codec of the file and of the 18-byte client reply.
void EncodeActivityRecord(const ActivityRecord& r, std::span<uint8_t, kActivityRecordSize> out);
ActivityRecord DecodeActivityRecord(std::span<const uint8_t, kActivityRecordSize> in);
void EncodeActivityHeader(const ActivityLogHeader& h, std::span<uint8_t, kActivityHeaderSize> out);
ActivityLogHeader DecodeActivityHeader(std::span<const uint8_t, kActivityHeaderSize> in);

// A time-stamped record as the appends build it (local time `t`).
ActivityRecord MakeActivityRecord(uint32_t logicalDriveNumber, uint8_t code, const std::tm& t,
                                  int32_t value1 = 0, int32_t value2 = 0);

// Number of record slots for a file of `sizeKiB`; 0 for sizes out of range.
int32_t ActivityLogCapacity(int32_t sizeKiB);

// Thread-safe: one lock is held across every append and every read, and
// across a resize but for its copy-and-flush (appends meanwhile are carried
// over), so header updates never interleave. The file is opened and closed
// per call; no header is cached. Appends write the record before the
// header, so a crash leaves the old header or the new one with its record.
class ActivityLog {
 public:
  // `trace` may be null (then nothing is traced or logged). The file is
  // Paths::Map(path::kActivityLog).
  // Records are stamped from `clock`, which must outlive the log.
  ActivityLog(const Paths& paths, MessageLog* trace, const TimeSource& clock = SystemClock());
  ActivityLog(std::string path, MessageLog* trace, const TimeSource& clock = SystemClock());

  const std::string& path() const { return path_; }

  // The configured size in KiB (the settings' activityLogSize).
  void SetActivityLogSize(int32_t kib);
  int32_t activityLogSize() const;

  // Replaces the file by a new one at the configured size, zero-filled
  // with a fresh header; the flush to disk follows on a background thread. 0, or -1 (size out of
  // range: the file stays; write failure; fewer than 2 slots).
  int CreateActivityLog();

  // Appends a record stamped with the current local time. Failures are not
  // reported: the operation that triggered the append goes on.
  void AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code);
  void AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code, int32_t value1,
                            int32_t value2);
  void AppendRawActivityRecord(const ActivityRecord& record);

  // Records the current size; -1 if the file cannot be opened, -2 if the
  // header cannot be read. Reads check the header as appends do.
  int CountActivityRecords();
  // Record `index` counted from the oldest: 0, or -1.
  int ReadActivityRecord(int32_t index, ActivityRecord* out);

  // Sets the size and re-creates the file at it, carrying the records over
  // oldest first (a smaller ring keeps the newest). The copy is written
  // beside the log, flushed and renamed over it, so a crash leaves the old
  // log or the new one; appends made while it is written are carried over.
  // 0; -1 the size gives no ring, there is no log, or the copy could not
  // be written (the file stays as it was); -3 the old records could not be
  // read.
  int ResizeActivityLog(int32_t newSizeKiB);
  // The same at the size already configured.
  int ResizeActivityLog();

  // At start: brings "<path>.old" back when the log itself is missing (a
  // resize of an earlier version was cut short), sets a damaged log aside
  // as "<path>.bad" and starts a new one, and drops a torn newest record.
  // Each is logged.
  void RecoverAtStart();

  // Tests: another clock.
  void SetClock(const TimeSource& clock);

 private:
  struct OpenedLog {
    std::array<uint8_t, kActivityHeaderSize> bytes{};
    size_t headerBytes = 0;  // fewer than 14: a file shorter than its header
    ActivityLogHeader header;
  };
  // A descriptor of the log whose header passed the checks, or -1. A file
  // of the wrong kind or with a damaged header is set aside and replaced
  // by a new log; a missing one is created only when asked.
  int OpenLocked(bool write, bool createWhenMissing, OpenedLog* opened);
  int CreateLocked();
  void SetAsideLocked(const std::string& why);
  void AppendLocked(const ActivityRecord& record);
  int CountLocked();
  int ReadLocked(int32_t index, ActivityRecord* out);
  int SnapshotLocked(std::vector<ActivityRecord>* oldestFirst);
  static int ReadSlot(int fd, const ActivityLogHeader& h, int32_t index, ActivityRecord* out);
  static void WriteRecordInRing(int fd, std::array<uint8_t, kActivityHeaderSize>& headerBytes,
                                const ActivityRecord& record);
  // Writes a complete log of `sizeKiB` holding `oldestFirst` to `staging`,
  // flushed. 0 or errno.
  // A fresh log of `sizeKiB` at `staging`, not yet flushed. 0 or errno.
  static int WriteEmptyStaging(const std::string& staging, int32_t sizeKiB);
  static int WriteImage(const std::string& staging, int32_t sizeKiB,
                        const std::vector<ActivityRecord>& oldestFirst);
  void RemoveScratchFiles();
  static bool PlausibleRecord(const ActivityRecord& r);
  ActivityRecord Stamped(uint32_t logicalDriveNumber, uint8_t code, int32_t v1, int32_t v2);
  void Trace(uint32_t traceClass, const std::string& text);
  void Log(int severity, const std::string& text);

  const std::string path_;
  MessageLog* trace_;
  mutable std::mutex mu_;
  int32_t sizeKiB_ = kDefaultActivityLogKiB;   // guarded by mu_
  const TimeSource* clock_;                    // guarded by mu_
  uint64_t generation_ = 0;                    // guarded by mu_: bumped by every re-creation
  bool resizing_ = false;                      // guarded by mu_
  std::vector<ActivityRecord> sinceSnapshot_;  // guarded by mu_: appends during a resize
  // Last member: its thread ends first, running what is queued.
  BackgroundWriter flusher_;
};

}  // namespace orvik
