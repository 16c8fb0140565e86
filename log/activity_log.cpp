#include "log/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "common/bytes.h"
#include "log/message_log.h"
#include "platform/paths.h"

namespace orvik {
namespace {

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

ActivityLog::ActivityLog(const Paths& paths, MessageLog* trace)
    : ActivityLog(paths.Map(path::kActivityLog), trace) {}

ActivityLog::ActivityLog(std::string path, MessageLog* trace)
    : path_(std::move(path)), trace_(trace) {}

void ActivityLog::SetActivityLogSize(int32_t kib) {
  std::lock_guard<std::mutex> l(mu_);
  sizeKiB_ = kib;
}

int32_t ActivityLog::activityLogSize() const {
  std::lock_guard<std::mutex> l(mu_);
  return sizeKiB_;
}

void ActivityLog::SetClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> l(mu_);
  clock_ = std::move(clock);
}

void ActivityLog::Trace(uint32_t traceClass, const std::string& text) {
  if (trace_) trace_->TraceMessage(traceClass, text);
}

int ActivityLog::CreateActivityLog() {
  std::lock_guard<std::mutex> l(mu_);
  return CreateLocked(path_);
}

void ActivityLog::AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code) {
  AppendActivityRecord(logicalDriveNumber, code, 0, 0);
}

void ActivityLog::AppendActivityRecord(uint32_t logicalDriveNumber, uint8_t code, int32_t value1,
                                       int32_t value2) {
  std::lock_guard<std::mutex> l(mu_);
  AppendLocked(path_, Stamped(logicalDriveNumber, code, value1, value2));
}

void ActivityLog::AppendRawActivityRecord(const ActivityRecord& record) {
  std::lock_guard<std::mutex> l(mu_);
  AppendLocked(path_, record);
}

int ActivityLog::CountActivityRecords() {
  std::lock_guard<std::mutex> l(mu_);
  return CountLocked(path_);
}

int ActivityLog::ReadActivityRecord(int32_t index, ActivityRecord* out) {
  std::lock_guard<std::mutex> l(mu_);
  return ReadLocked(path_, index, out);
}

int ActivityLog::ResizeActivityLog(int32_t newSizeKiB) {
  std::lock_guard<std::mutex> l(mu_);
  sizeKiB_ = newSizeKiB;
  return ResizeLocked();
}

int ActivityLog::ResizeActivityLog() {
  std::lock_guard<std::mutex> l(mu_);
  return ResizeLocked();
}

ActivityRecord ActivityLog::Stamped(uint32_t logicalDriveNumber, uint8_t code, int32_t v1,
                                    int32_t v2) {
  time_t now = clock_ ? clock_() : std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return MakeActivityRecord(logicalDriveNumber, code, t, v1, v2);
}

int ActivityLog::CreateLocked(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) return -1;
  int32_t capacity = ActivityLogCapacity(sizeKiB_);
  if (capacity == 0) return -1;
  std::array<uint8_t, 1024> zeros{};
  for (int32_t i = 0; i < sizeKiB_; ++i)
    if (!WriteAt(fd.get(), int64_t(i) * 1024, zeros.data(), zeros.size())) return -1;
  ActivityLogHeader h;
  h.capacity = capacity;
  std::array<uint8_t, kActivityHeaderSize> bytes{};
  EncodeActivityHeader(h, bytes);
  if (!WriteAt(fd.get(), 0, bytes.data(), bytes.size())) return -1;
  return capacity >= 2 ? 0 : -1;
}

void ActivityLog::AppendLocked(const std::string& path, const ActivityRecord& record) {
  Trace(TRACE_ENTRY, "WriteToActivity()\n");
  Trace(TRACE_REQUESTS, "Reading: " + path + "\n");
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) {
    if (CreateLocked(path) < 0) return;
    fd.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) return;
  }
  std::array<uint8_t, kActivityHeaderSize> bytes{};
  ReadAt(fd.get(), 0, bytes.data(), bytes.size());
  ActivityLogHeader h = DecodeActivityHeader(bytes);
  if (!HeaderUsable(h, FileLength(fd.get()))) {
    // Writing by a damaged header would land outside the ring; start over.
    fd.Reset(-1);
    if (CreateLocked(path) < 0) return;
    fd.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) return;
    bytes.fill(0);
    ReadAt(fd.get(), 0, bytes.data(), bytes.size());
    h = DecodeActivityHeader(bytes);
  }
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
  WriteAt(fd.get(), 0, bytes.data(), bytes.size());
  WriteAt(fd.get(), SlotOffset(h.current - 1), rec.data(), rec.size());
}

int ActivityLog::CountLocked(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  std::array<uint8_t, kActivityHeaderSize> bytes{};
  if (ReadAt(fd.get(), 0, bytes.data(), bytes.size()) != bytes.size()) return -2;
  return DecodeActivityHeader(bytes).highest;
}

int ActivityLog::ReadLocked(const std::string& path, int32_t index, ActivityRecord* out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  std::array<uint8_t, kActivityHeaderSize> bytes{};
  ReadAt(fd.get(), 0, bytes.data(), bytes.size());
  ActivityLogHeader h = DecodeActivityHeader(bytes);
  if (h.highest <= 0 || index < 0 || index >= h.highest) return -1;
  int64_t slot = index;
  if (h.current < h.highest) {  // wrapped: the oldest record follows the newest
    slot = index < int64_t(h.highest) - h.current ? int64_t(index) + h.current
                                                  : int64_t(index) + h.current - h.highest;
  }
  if (slot < 0) return -1;
  std::array<uint8_t, kActivityRecordSize> rec{};
  if (ReadAt(fd.get(), SlotOffset(slot), rec.data(), rec.size()) != rec.size()) return -1;
  if (out) *out = DecodeActivityRecord(rec);
  return 0;
}

int ActivityLog::ResizeLocked() {
  // A size that gives no ring would leave an empty file and lose every
  // record; the old file stays instead.
  if (ActivityLogCapacity(sizeKiB_) == 0) return -1;
  std::string old = path_ + ".old";
  if (::rename(path_.c_str(), old.c_str()) != 0) return -1;
  CreateLocked(path_);
  int count = CountLocked(old);
  if (count < 0) return -2;
  for (int32_t i = 0; i < count; ++i) {
    ActivityRecord r;
    if (ReadLocked(old, i, &r) < 0) return -3;
    AppendLocked(path_, r);
  }
  ::unlink(old.c_str());
  return 0;
}

}  // namespace orvik
