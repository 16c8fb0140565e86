#include "log/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "log/message_log.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace orvik {
namespace {

constexpr const char* kModule = "Orvik";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Bytes actually read; the rest of `buf` is left as it was.
size_t ReadAt(int fd, int64_t off, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, off + int64_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

bool WriteAt(int fd, int64_t off, const uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, buf + done, n - done, off + int64_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

int64_t SlotOffset(int64_t zeroBasedSlot) {
  return int64_t(kActivityHeaderSize) + zeroBasedSlot * int64_t(kActivityRecordSize);
}

// A header whose ring step would write outside the file it came from (or
// at a negative slot) is damaged. A file shorter than its header reads as
// zeros and is usable: its appends all go to slot 1.
bool HeaderUsable(const ActivityLogHeader& h, int64_t fileLength) {
  if (h.capacity < 0 || h.current < 0 || h.highest < 0) return false;
  if (h.highest > h.capacity || h.current > std::max<int32_t>(h.capacity, 1)) return false;
  if (fileLength >= int64_t(kActivityHeaderSize) &&
      h.capacity > (fileLength - int64_t(kActivityHeaderSize)) / int64_t(kActivityRecordSize))
    return false;
  return true;
}

// The ring's blocks are taken at creation, as writing its zeros would, so
// no later append meets a full disk; a file system that cannot allocate
// ahead keeps the file sparse.
int SizeWithBlocksTaken(int fd, int64_t length) {
  if (::ftruncate(fd, off_t(length)) != 0) return errno;
  if (::fallocate(fd, 0, 0, off_t(length)) != 0 && errno == ENOSPC) return ENOSPC;
  return 0;
}

int64_t FileLength(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

void EncodeActivityRecord(const ActivityRecord& r, std::span<uint8_t, kActivityRecordSize> out) {
  ByteWriter w(out.data(), out.size());
  w.U8(0, r.code);
  w.U8(1, r.logicalDrive);
  w.U8(2, r.weekday);
  w.U8(3, r.hour);
  w.U8(4, r.minute);
  w.U8(5, r.second);
  w.U8(6, r.century);
  w.U8(7, r.yearInCentury);
  w.U8(8, r.month);
  w.U8(9, r.day);
  w.I32(10, r.value1);
  w.I32(14, r.value2);
}

ActivityRecord DecodeActivityRecord(std::span<const uint8_t, kActivityRecordSize> in) {
  ByteView v(in.data(), in.size());
  ActivityRecord r;
  r.code = v.U8(0);
  r.logicalDrive = v.U8(1);
  r.weekday = v.U8(2);
  r.hour = v.U8(3);
  r.minute = v.U8(4);
  r.second = v.U8(5);
  r.century = v.U8(6);
  r.yearInCentury = v.U8(7);
  r.month = v.U8(8);
  r.day = v.U8(9);
  r.value1 = v.I32(10);
  r.value2 = v.I32(14);
  return r;
}

void EncodeActivityHeader(const ActivityLogHeader& h, std::span<uint8_t, kActivityHeaderSize> out) {
  ByteWriter w(out.data(), out.size());
  w.U8(0, h.tag1);
  w.U8(1, h.tag2);
  w.I32(2, h.current);
  w.I32(6, h.highest);
  w.I32(10, h.capacity);
}

ActivityLogHeader DecodeActivityHeader(std::span<const uint8_t, kActivityHeaderSize> in) {
  ByteView v(in.data(), in.size());
  ActivityLogHeader h;
  h.tag1 = v.U8(0);
  h.tag2 = v.U8(1);
  h.current = v.I32(2);
  h.highest = v.I32(6);
  h.capacity = v.I32(10);
  return h;
}

ActivityRecord MakeActivityRecord(uint32_t logicalDriveNumber, uint8_t code, const std::tm& t,
                                  int32_t value1, int32_t value2) {
  int year = t.tm_year + 1900;
  ActivityRecord r;
  r.code = code;
  r.logicalDrive = uint8_t(logicalDriveNumber);
  r.weekday = uint8_t(t.tm_wday);
  r.hour = uint8_t(t.tm_hour);
  r.minute = uint8_t(t.tm_min);
  r.second = uint8_t(t.tm_sec);
  r.century = uint8_t(year / 100);
  r.yearInCentury = uint8_t(year % 100);
  r.month = uint8_t(t.tm_mon);
  r.day = uint8_t(t.tm_mday);
  r.value1 = value1;
  r.value2 = value2;
  return r;
}

int32_t ActivityLogCapacity(int32_t sizeKiB) {
  if (sizeKiB <= 0 || sizeKiB > kMaxActivityLogKiB) return 0;
  return int32_t((uint32_t(sizeKiB) * 1024u - uint32_t(kActivityHeaderSize)) /
                 uint32_t(kActivityRecordSize));
}

ActivityLog::ActivityLog(const Paths& paths, MessageLog* trace, const TimeSource& clock)
    : ActivityLog(paths.Map(path::kActivityLog), trace, clock) {}

ActivityLog::ActivityLog(std::string path, MessageLog* trace, const TimeSource& clock)
    : path_(std::move(path)), trace_(trace), clock_(&clock) {}

void ActivityLog::SetActivityLogSize(int32_t kib) {
  std::lock_guard<std::mutex> l(mu_);
  sizeKiB_ = kib;
}

int32_t ActivityLog::activityLogSize() const {
  std::lock_guard<std::mutex> l(mu_);
  return sizeKiB_;
}

void ActivityLog::SetClock(const TimeSource& clock) {
  std::lock_guard<std::mutex> l(mu_);
  clock_ = &clock;
}

void ActivityLog::Trace(uint32_t traceClass, const std::string& text) {
  if (trace_) trace_->TraceMessage(traceClass, text);
}

void ActivityLog::Log(int severity, const std::string& text) {
  if (trace_) trace_->LogText(kModule, 0, severity, text);
}

int ActivityLog::CreateActivityLog() {
  std::lock_guard<std::mutex> l(mu_);
  return CreateLocked();
}

void ActivityLog::AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code) {
  AppendActivityRecord(logicalDriveNumber, code, 0, 0);
}

void ActivityLog::AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code, int32_t value1,
                                       int32_t value2) {
  std::lock_guard<std::mutex> l(mu_);
  AppendLocked(Stamped(logicalDriveNumber, code, value1, value2));
}

void ActivityLog::AppendRawActivityRecord(const ActivityRecord& record) {
  std::lock_guard<std::mutex> l(mu_);
  AppendLocked(record);
}

int ActivityLog::CountActivityRecords() {
  std::lock_guard<std::mutex> l(mu_);
  return CountLocked();
}

int ActivityLog::ReadActivityRecord(int32_t index, ActivityRecord* out) {
  std::lock_guard<std::mutex> l(mu_);
  return ReadLocked(index, out);
}

int ActivityLog::ResizeActivityLog(int32_t newSizeKiB) {
  {
    std::lock_guard<std::mutex> l(mu_);
    sizeKiB_ = newSizeKiB;
  }
  return ResizeActivityLog();
}

ActivityRecord ActivityLog::Stamped(uint32_t logicalDriveNumber, uint8_t code, int32_t v1,
                                    int32_t v2) {
  time_t now = time_t(clock_->WallSeconds());
  std::tm t{};
  localtime_r(&now, &t);
  return MakeActivityRecord(logicalDriveNumber, code, t, v1, v2);
}

int ActivityLog::WriteImage(const std::string& staging, int32_t sizeKiB,
                            const std::vector<ActivityRecord>& oldestFirst) {
  int32_t capacity = ActivityLogCapacity(sizeKiB);
  if (capacity == 0) return EINVAL;
  // The records as appending them one by one to a fresh ring would leave
  // them: a smaller ring keeps the newest.
  const int64_t n = int64_t(oldestFirst.size());
  const int64_t used = std::min<int64_t>(n, capacity);
  std::vector<uint8_t> bytes(kActivityHeaderSize + size_t(used) * kActivityRecordSize, 0);
  ActivityLogHeader h;
  h.capacity = capacity;
  h.highest = int32_t(used);
  h.current = n == 0 ? 0 : int32_t((n - 1) % capacity + 1);
  EncodeActivityHeader(h,
                       std::span<uint8_t, kActivityHeaderSize>(bytes.data(), kActivityHeaderSize));
  for (int64_t i = n - used; i < n; ++i) {
    size_t at = size_t(SlotOffset(i % capacity));
    EncodeActivityRecord(oldestFirst[size_t(i)], std::span<uint8_t, kActivityRecordSize>(
                                                     bytes.data() + at, kActivityRecordSize));
  }
  if (int e = ReplaceFileAtomically(staging, bytes.data(), bytes.size())) return e;
  // The zero tail is added to the staging file before it takes the log's
  // name, so the log is never seen shorter than its header says.
  RegularFileOpen o = OpenRegularFile(staging, O_RDWR, 0644, true);
  if (!o.ok()) return o.error;
  Fd fd(o.fd);
  if (int e = SizeWithBlocksTaken(fd.get(), int64_t(sizeKiB) * 1024)) return e;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int ActivityLog::WriteEmptyStaging(const std::string& staging, int32_t sizeKiB) {
  // Our own scratch name: whatever stands there (a leftover, a planted
  // link or FIFO) is removed rather than opened.
  ::unlink(staging.c_str());
  RegularFileOpen o = OpenRegularFile(staging, O_RDWR | O_CREAT | O_EXCL, 0644, true);
  if (!o.ok()) return o.error;
  Fd fd(o.fd);
  ActivityLogHeader h;
  h.capacity = ActivityLogCapacity(sizeKiB);
  std::array<uint8_t, kActivityHeaderSize> bytes{};
  EncodeActivityHeader(h, bytes);
  if (int e = SizeWithBlocksTaken(fd.get(), int64_t(sizeKiB) * 1024)) return e;
  if (!WriteAt(fd.get(), 0, bytes.data(), bytes.size())) return errno ? errno : EIO;
  return 0;
}

int ActivityLog::CreateLocked() {
  ++generation_;
  // A size that gives no ring leaves the file as it is.
  if (ActivityLogCapacity(sizeKiB_) == 0) return -1;
  std::string staging = path_ + ".new";
  int e = WriteEmptyStaging(staging, sizeKiB_);
  if (e == 0 && ::rename(staging.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(staging.c_str());
    Log(SEVERITY_ERROR, "Cannot create the activity log " + path_ + ": " + std::strerror(e));
    return -1;
  }
  // An empty log holds nothing a crash could lose, so its flush to disk
  // need not hold up the caller (a client's request, the poll cycle).
  flusher_.Post([path = path_] {
    RegularFileOpen o = OpenRegularFile(path, O_RDONLY, 0644, true);
    if (o.ok()) {
      ::fsync(o.fd);
      ::close(o.fd);
    }
    SyncParentDirectory(path);
  });
  return ActivityLogCapacity(sizeKiB_) >= 2 ? 0 : -1;
}

void ActivityLog::SetAsideLocked(const std::string& why) {
  std::string bad = path_ + ".bad";
  bool kept = ::rename(path_.c_str(), bad.c_str()) == 0;
  Log(SEVERITY_WARNING, "Activity log " + path_ + " " + why +
                            (kept ? "; kept as " + bad : "; it could not be moved aside") +
                            ", a new one is started");
  if (!kept) ::unlink(path_.c_str());
}

int ActivityLog::OpenLocked(bool write, bool createWhenMissing, OpenedLog* opened) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    RegularFileOpen o = OpenRegularFile(path_, write ? O_RDWR : O_RDONLY, 0644, true);
    if (!o.ok()) {
      if (o.missing()) {
        if (!createWhenMissing || CreateLocked() < 0) return -1;
        continue;
      }
      // Only a file in the wrong form is set aside; one the daemon may not
      // open is left to whoever made it so.
      if (o.error != EINVAL && o.error != ELOOP) return -1;
      SetAsideLocked("is " + o.reason);
      if (CreateLocked() < 0) return -1;
      continue;
    }
    OpenedLog got;
    got.headerBytes = ReadAt(o.fd, 0, got.bytes.data(), got.bytes.size());
    got.header = DecodeActivityHeader(got.bytes);
    if (!HeaderUsable(got.header, FileLength(o.fd))) {
      ::close(o.fd);
      SetAsideLocked("has a damaged header");
      if (CreateLocked() < 0) return -1;
      continue;
    }
    if (opened) *opened = got;
    return o.fd;
  }
  return -1;
}

void ActivityLog::AppendLocked(const ActivityRecord& record) {
  Trace(TRACE_ENTRY, "WriteToActivity()\n");
  Trace(TRACE_REQUESTS, "Reading: " + path_ + "\n");
  OpenedLog opened;
  Fd fd(OpenLocked(true, true, &opened));
  if (!fd.ok()) return;
  WriteRecordInRing(fd.get(), opened.bytes, record);
  if (resizing_) sinceSnapshot_.push_back(record);
}

void ActivityLog::WriteRecordInRing(int fd, std::array<uint8_t, kActivityHeaderSize>& bytes,
                                    const ActivityRecord& record) {
  ActivityLogHeader h = DecodeActivityHeader(bytes);
  if (h.current < h.capacity) {
    ++h.current;
    if (h.highest < h.current) h.highest = h.current;
  } else {
    h.current = 1;
  }
  // Only the two counters change; the tag bytes go back as they were read.
  ByteWriter w(bytes.data(), bytes.size());
  w.I32(2, h.current);
  w.I32(6, h.highest);
  std::array<uint8_t, kActivityRecordSize> rec{};
  EncodeActivityRecord(record, rec);
  // The record before the header that points at it: a crash in between
  // leaves the old header, which does not count the new slot.
  if (!WriteAt(fd, SlotOffset(h.current - 1), rec.data(), rec.size())) return;
  WriteAt(fd, 0, bytes.data(), bytes.size());
}

int ActivityLog::CountLocked() {
  OpenedLog opened;
  Fd fd(OpenLocked(false, false, &opened));
  if (!fd.ok()) return -1;
  if (opened.headerBytes != kActivityHeaderSize) return -2;
  return opened.header.highest;
}

int ActivityLog::ReadSlot(int fd, const ActivityLogHeader& h, int32_t index, ActivityRecord* out) {
  if (h.highest <= 0 || index < 0 || index >= h.highest) return -1;
  int64_t slot = index;
  if (h.current < h.highest) {  // wrapped: the oldest record follows the newest
    slot = index < int64_t(h.highest) - h.current ? int64_t(index) + h.current
                                                  : int64_t(index) + h.current - h.highest;
  }
  if (slot < 0) return -1;
  std::array<uint8_t, kActivityRecordSize> rec{};
  if (ReadAt(fd, SlotOffset(slot), rec.data(), rec.size()) != rec.size()) return -1;
  if (out) *out = DecodeActivityRecord(rec);
  return 0;
}

int ActivityLog::ReadLocked(int32_t index, ActivityRecord* out) {
  OpenedLog opened;
  Fd fd(OpenLocked(false, false, &opened));
  if (!fd.ok()) return -1;
  return ReadSlot(fd.get(), opened.header, index, out);
}

int ActivityLog::SnapshotLocked(std::vector<ActivityRecord>* oldestFirst) {
  OpenedLog opened;
  Fd fd(OpenLocked(false, false, &opened));
  if (!fd.ok()) return -1;
  for (int32_t i = 0; i < opened.header.highest; ++i) {
    ActivityRecord r;
    if (ReadSlot(fd.get(), opened.header, i, &r) < 0) return -1;
    oldestFirst->push_back(r);
  }
  return 0;
}

int ActivityLog::ResizeActivityLog() {
  std::unique_lock<std::mutex> l(mu_);
  const int32_t kib = sizeKiB_;
  // A size that gives no ring would lose every record; the file stays.
  if (ActivityLogCapacity(kib) == 0) return -1;
  // Nothing to carry over and nothing to move: the log is made at the
  // first append, at the new size.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return -1;
  std::vector<ActivityRecord> records;
  if (SnapshotLocked(&records) < 0) return -3;
  const uint64_t generation = ++generation_;
  resizing_ = true;
  sinceSnapshot_.clear();
  l.unlock();
  // The copy and its flush run without the lock: appends and reads go on
  // against the old file meanwhile, and are carried over below.
  std::string staging = path_ + ".resize";
  int e = WriteImage(staging, kib, records);
  l.lock();
  resizing_ = false;
  if (e == 0 && generation != generation_) e = ECANCELED;  // cleared or resized meanwhile
  if (e == 0 && !sinceSnapshot_.empty()) {
    RegularFileOpen o = OpenRegularFile(staging, O_RDWR, 0644, true);
    if (!o.ok()) e = o.error;
    Fd fd(o.fd);
    std::array<uint8_t, kActivityHeaderSize> bytes{};
    for (const ActivityRecord& r : sinceSnapshot_) {
      if (!fd.ok()) break;
      ReadAt(fd.get(), 0, bytes.data(), bytes.size());
      WriteRecordInRing(fd.get(), bytes, r);
    }
  }
  sinceSnapshot_.clear();
  if (e == 0 && ::rename(staging.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(staging.c_str());
    if (e != ECANCELED)
      Log(SEVERITY_ERROR, "Cannot resize the activity log " + path_ + ": " + std::strerror(e));
    return -1;
  }
  l.unlock();
  SyncParentDirectory(path_);
  return 0;
}

bool ActivityLog::PlausibleRecord(const ActivityRecord& r) {
  return r.code >= ACTIVITY_REBUILD_STARTED && r.code <= ACTIVITY_CHECK_COMPLETED_UNCORRECTED &&
         r.weekday <= 6 && r.hour <= 23 && r.minute <= 59 && r.second <= 60 && r.month <= 11 &&
         r.day <= 31;
}

void ActivityLog::RemoveScratchFiles() {
  // What a crash in the middle of a creation or resize leaves beside the log.
  for (const char* scratch : {".new", ".resize"}) {
    std::string name = path_ + scratch;
    ::unlink(name.c_str());
    RemoveLeftoverTemporaries(name);
  }
}

void ActivityLog::RecoverAtStart() {
  std::lock_guard<std::mutex> l(mu_);
  RemoveScratchFiles();
  std::string old = path_ + ".old";
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT && ::lstat(old.c_str(), &st) == 0) {
    // A resize of an earlier version stopped after moving the log away.
    if (::rename(old.c_str(), path_.c_str()) == 0) {
      SyncParentDirectory(path_);
      Log(SEVERITY_WARNING, "Activity log " + path_ + " was missing; recovered from " + old);
    }
  }
  if (::lstat(path_.c_str(), &st) != 0) return;  // created at the first append
  OpenedLog opened;
  Fd fd(OpenLocked(true, false, &opened));
  ActivityLogHeader h = opened.header;
  if (!fd.ok() || h.current <= 0) return;
  std::array<uint8_t, kActivityRecordSize> rec{};
  if (ReadAt(fd.get(), SlotOffset(h.current - 1), rec.data(), rec.size()) == rec.size() &&
      PlausibleRecord(DecodeActivityRecord(rec)))
    return;
  // The newest slot was not written whole before the end came: it is
  // dropped, the header stepping back to the record before it.
  const bool wrapped = h.highest > h.current;
  rec.fill(0);
  WriteAt(fd.get(), SlotOffset(h.current - 1), rec.data(), rec.size());
  if (!wrapped) --h.highest;
  h.current = h.current > 1 ? h.current - 1 : (wrapped ? h.capacity : 0);
  ByteWriter w(opened.bytes.data(), opened.bytes.size());
  w.I32(2, h.current);
  w.I32(6, h.highest);
  WriteAt(fd.get(), 0, opened.bytes.data(), opened.bytes.size());
  Log(SEVERITY_WARNING, "Activity log " + path_ + ": a torn last record was dropped");
}

}  // namespace orvik
