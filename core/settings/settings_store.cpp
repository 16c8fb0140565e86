/*
 * Keeps one options record in memory and mirrors it to its file. Changes end in SaveCurrent, which
 * opens the file, clamps the record, runs the hooks and then writes. opMu_ is held for a whole
 * load or change and recordMu_ only while the record is copied or altered, taken in that order, so
 * readers do not wait for file or hook work.
 */
#include "core/settings/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvik {

namespace {

constexpr int32_t kMinPollInterval = 1;
// Checked by LoadSettings only. Clamp has no upper limit for the poll interval, so 200 can be
// saved and used until the next start, which then falls back to the defaults.
constexpr int32_t kMaxLoadedPollInterval = 98;
constexpr int32_t kMinErrorThreshold = 1;
constexpr int32_t kMaxErrorThreshold = 32;
constexpr int32_t kMinControllerSettingCopy = 1;
constexpr int32_t kClientControllerSettingCopy = 50;
constexpr uint8_t kCorrectMismatchesBit = 0x40;

// Reads up to `n` bytes; fewer only at end of file or on an error.
size_t ReadFully(int fd, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

bool WriteFully(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, data + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too; retrying it could loop forever.
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// Pulls values to the nearest bound: an errorThreshold of 50 becomes 32, a pollInterval of -7
// becomes 1.
void Clamp(OptionsRecord& r) {
  if (r.pollInterval < kMinPollInterval) r.pollInterval = kMinPollInterval;
  if (r.controllerSettingCopy < kMinControllerSettingCopy)
    r.controllerSettingCopy = kMinControllerSettingCopy;
  if (r.errorThreshold < kMinErrorThreshold) r.errorThreshold = kMinErrorThreshold;
  if (r.errorThreshold > kMaxErrorThreshold) r.errorThreshold = kMaxErrorThreshold;
}

}  // namespace

SettingsStore::SettingsStore(const Paths& paths, MessageLog& log, DaemonFlags& flags,
                             SettingsHooks& hooks)
    : path_(paths.Map(path::kOptionsFile)), log_(log), flags_(flags), hooks_(hooks) {}

OptionsRecord SettingsStore::Current() const {
  std::lock_guard<std::mutex> l(recordMu_);
  return record_;
}

int SettingsStore::LoadSettings() {
  std::lock_guard<std::mutex> op(opMu_);
  bool accepted = false;
  // Non-blocking, so a FIFO in the file's place cannot stall the start.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    log_.TraceMessage(TRACE_REQUESTS, "Reading: " + path_ + "\n");
    OptionsBytes bytes{};
    size_t got = ReadFully(fd, bytes.data(), bytes.size());
    ::close(fd);
    // A shorter file is refused whole; bytes after the record are not read.
    if (got == bytes.size()) {
      OptionsRecord r = DecodeOptionsRecord(bytes);
      std::lock_guard<std::mutex> l(recordMu_);
      record_ = r;
      accepted = r.pollInterval >= kMinPollInterval && r.pollInterval <= kMaxLoadedPollInterval;
    }
  }
  if (!accepted) {
    {
      std::lock_guard<std::mutex> l(recordMu_);
      SetDefaultSettings(record_);
    }
    // The result is dropped: when the defaults cannot be written, they still apply in memory.
    // Without a previous record the activity log is not resized.
    SaveCurrent(nullptr);
  }
  // opMu_ is still held here, so a hook that saved settings would deadlock; Current() needs
  // recordMu_ only.
  return hooks_.SetDriverOptions(Current());
}

int SettingsStore::SaveSettings(const OptionsRecord& record, const OptionsRecord* previous) {
  std::lock_guard<std::mutex> op(opMu_);
  {
    std::lock_guard<std::mutex> l(recordMu_);
    record_ = record;
  }
  return SaveCurrent(previous);
}

int SettingsStore::SaveCurrent(const OptionsRecord* previous) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  log_.TraceMessage(TRACE_REQUESTS, "Saving: " + path_ + "\n");
  OptionsRecord r;
  {
    std::lock_guard<std::mutex> l(recordMu_);
    Clamp(record_);
    // Hooks and file work from this one clamped copy, so they agree even though the lock is
    // released.
    r = record_;
  }
  if (previous && previous->activityLogSize != r.activityLogSize)
    hooks_.ResizeActivityLog(r.activityLogSize);
  if (hooks_.SetSmartEnabled(r.smartEnabled != 0)) flags_.configChanged.store(true);
  OptionsBytes bytes = EncodeOptionsRecord(r);
  bool written = WriteFully(fd, bytes.data(), bytes.size());
  // A lost write must not pass for a saved record: the client would be told
  // its settings are kept while the next start finds a short file.
  if (::close(fd) != 0) written = false;
  return written ? 0 : -1;
}

int SettingsStore::ReplaceAndApply(const OptionsRecord& next) {
  std::lock_guard<std::mutex> op(opMu_);
  OptionsRecord previous;
  {
    std::lock_guard<std::mutex> l(recordMu_);
    // Taken in the same locked step as the replacement, so SaveCurrent compares against exactly
    // the record that `next` displaced.
    previous = record_;
    record_ = next;
  }
  int r = SaveCurrent(&previous);
  // Sends the record as clamped by the save, not `next` itself.
  if (r == 0) hooks_.SetDriverOptions(Current());
  return r;
}

int SettingsStore::ReplaceSettings(const OptionsRecord& fromClient) {
  OptionsRecord next = fromClient;
  next.controllerSettingCopy = kClientControllerSettingCopy;
  return ReplaceAndApply(next);
}

int SettingsStore::ResetSettings() {
  OptionsRecord next;
  SetDefaultSettings(next);
  return ReplaceAndApply(next);
}

int SettingsStore::SyncSettingsWithController() {
  ControllerSettingsBlock block{};
  // Read before opMu_ is taken: other changes do not wait for the controller, and a failed read
  // alters nothing.
  if (hooks_.ReadControllerSettings(block) < 0) return -1;
  std::lock_guard<std::mutex> op(opMu_);
  OptionsRecord previous;
  {
    std::lock_guard<std::mutex> l(recordMu_);
    previous = record_;
    // For example, 0x60 in byte 3 has the bit set and gives 1; 0xBF has every other bit and gives
    // 0.
    record_.correctMismatches = (block[3] & kCorrectMismatchesBit) ? 1 : 0;
    record_.controllerSettingCopy = block[1];
  }
  // Both records have the same activityLogSize, so this save does not resize the log.
  return SaveCurrent(&previous) == 0 ? 0 : -1;
}

}  // namespace orvik
