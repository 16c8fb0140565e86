/*
 * Holds the daemon's settings in memory and keeps the options file, the driver, the activity log
 * and SMART monitoring in step with them. A change puts the new record in memory, then SaveCurrent
 * clamps and writes it and sets off the side effects; loading, replacing and resetting also pass
 * the result to the driver. opMu_ makes whole operations take turns, while recordMu_ covers just
 * the copying of the record, so Current never waits for disk or driver. Where both are needed,
 * opMu_ is taken first.
 */
#include "settings/settings_store.h"

#include <cstring>

#include "platform/regular_file.h"
#include "settings/settings_file.h"

namespace orvik {

namespace {

constexpr const char* kModule = "Orvik";
constexpr int32_t kMinErrorThreshold = 1;
constexpr int32_t kMaxErrorThreshold = 32;
constexpr int32_t kMinControllerSettingCopy = 1;
constexpr int32_t kClientControllerSettingCopy = 50;
constexpr uint8_t kCorrectMismatchesBit = 0x40;

// Pulls out-of-range values to the nearest limit instead of refusing the record: an errorThreshold
// of 40 becomes 32, and 0 becomes 1.
void Clamp(OptionsRecord& r) {
  if (r.pollInterval < kMinPollInterval) r.pollInterval = kMinPollInterval;
  if (r.controllerSettingCopy < kMinControllerSettingCopy)
    r.controllerSettingCopy = kMinControllerSettingCopy;
  if (r.errorThreshold < kMinErrorThreshold) r.errorThreshold = kMinErrorThreshold;
  if (r.errorThreshold > kMaxErrorThreshold) r.errorThreshold = kMaxErrorThreshold;
}

void RunDirectly(const std::function<void()>& f) { f(); }

}  // namespace

SettingsStore::SettingsStore(const Paths& paths, MessageLog& log, DaemonFlags& flags,
                             SettingsHooks& hooks, EventRing* events)
    : path_(paths.Map(path::kOptionsFile)),
      log_(log),
      flags_(flags),
      hooks_(hooks),
      events_(events) {}

OptionsRecord SettingsStore::Current() const {
  std::lock_guard<std::mutex> l(recordMu_);
  return record_;
}

void SettingsStore::LoadDamaged(const std::string& what, const std::string& reason) {
  // The move has to come before defaults are saved, or the new file would take the place of the
  // damaged one. If it fails, the log line just leaves out the "kept as" part.
  std::string bad = SetAsideDamagedFile(path_);
  std::string kept = bad.empty() ? "" : "; kept as " + bad;
  log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING, "Settings file %s %s (%s)%s; defaults used",
                  path_.c_str(), what.c_str(), reason.c_str(), kept.c_str());
}

int SettingsStore::LoadSettings() {
  std::lock_guard<std::mutex> op(opMu_);
  RemoveLeftoverTemporaries(path_);
  SettingsFileRead file = ReadSettingsFile(path_);
  if (file.state != SettingsFileRead::State::kMissing)
    log_.TraceMessage(TRACE_REQUESTS, "Reading: " + path_ + "\n");
  if (file.state == SettingsFileRead::State::kDamaged) LoadDamaged("is damaged", file.reason);
  if (file.state == SettingsFileRead::State::kUnreadable)
    LoadDamaged("cannot be read", file.reason);
  {
    std::lock_guard<std::mutex> l(recordMu_);
    // A missing file gets defaults without a warning, unlike a damaged or unreadable one.
    if (file.state == SettingsFileRead::State::kAccepted)
      record_ = file.record;
    else
      SetDefaultSettings(record_);
  }
  // Writes the defaults out so that the next start finds a file. The result is ignored: the driver
  // gets its settings below either way.
  if (file.state != SettingsFileRead::State::kAccepted) SaveCurrent(nullptr);
  int r = hooks_.SetDriverOptions(Current());
  if (r < 0) ReportDriverRefusal(SettingsChange::kStart);
  return r;
}

int SettingsStore::SaveSettings(const OptionsRecord& record, const OptionsRecord* previous) {
  std::lock_guard<std::mutex> op(opMu_);
  {
    std::lock_guard<std::mutex> l(recordMu_);
    record_ = record;
  }
  return SaveCurrent(previous);
}

// The caller must hold opMu_, since the record is read, clamped, written and stored back in
// separate steps. A null previous means there is nothing to compare with, so the activity log is
// not resized.
int SettingsStore::SaveCurrent(const OptionsRecord* previous, bool switchSmart) {
  OptionsRecord r = Current();
  Clamp(r);
  log_.TraceMessage(TRACE_REQUESTS, "Saving: " + path_ + "\n");
  SettingsFileWrite written = WriteSettingsFile(path_, EncodeOptionsRecord(r));
  if (written.error != 0) {
    log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR, "Cannot save the settings to %s: %s",
                    path_.c_str(), std::strerror(written.error));
    return -1;
  }
  {
    std::lock_guard<std::mutex> l(recordMu_);
    // Memory takes the clamped values only after the write succeeded, so later readers see what
    // the file holds.
    record_ = r;
  }
  // Only an in-place write still needs a flush; one already queued will cover this write too.
  if (written.needsSync && !syncQueued_.exchange(true)) {
    writer_.Post([this] {
      // Cleared before the flush, not after: a write that arrives during the flush then queues
      // another one instead of relying on a flush that may have missed it.
      syncQueued_.store(false);
      if (int e = SyncSettingsFile(path_))
        log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR, "Cannot flush %s to disk: %s",
                        path_.c_str(), std::strerror(e));
    });
  }
  if (previous && previous->activityLogSize != r.activityLogSize) {
    int32_t kib = r.activityLogSize;
    writer_.Post([this, kib] { hooks_.ResizeActivityLog(kib); });
  }
  if (switchSmart) SwitchSmart();
  return 0;
}

void SettingsStore::SwitchSmart() {
  // The flag goes up only when the hook reports a real change, so repeating the same value is
  // harmless.
  if (hooks_.SetSmartEnabled(Current().smartEnabled != 0)) flags_.configChanged.store(true);
}

void SettingsStore::ReportDriverRefusal(SettingsChange change) {
  // The record is kept and used all the same; the refusal must not pass
  // unnoticed, so it is logged and posted for clients to report.
  log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR,
                  "The driver refused the settings; they are saved and in force");
  if (events_) events_->PostEvent(MakeSettingsRefusedEvent(change));
}

int SettingsStore::ReplaceAndApply(const OptionsRecord& next, SettingsChange change) {
  std::lock_guard<std::mutex> op(opMu_);
  OptionsRecord previous;
  {
    std::lock_guard<std::mutex> l(recordMu_);
    previous = record_;
    record_ = next;
  }
  int r = SaveCurrent(&previous);
  // The driver is told only after a successful save, and gets the clamped record. Its refusal is
  // reported but does not change the result, which tells only whether the save worked.
  if (r == 0 && hooks_.SetDriverOptions(Current()) < 0) ReportDriverRefusal(change);
  return r;
}

int SettingsStore::ReplaceSettings(const OptionsRecord& fromClient) {
  OptionsRecord next = fromClient;
  // Whatever the client sent in this field is replaced by 50; other values come in through
  // SyncSettingsWithController.
  next.controllerSettingCopy = kClientControllerSettingCopy;
  return ReplaceAndApply(next, SettingsChange::kSet);
}

int SettingsStore::ResetSettings() {
  OptionsRecord next;
  SetDefaultSettings(next);
  return ReplaceAndApply(next, SettingsChange::kReset);
}

int SettingsStore::SyncSettingsWithController(const DriverSection& driverSection) {
  ControllerSettingsBlock block{};
  // Read before opMu_ is taken, so a slow controller does not hold up other saves; on failure
  // nothing has changed yet.
  if (hooks_.ReadControllerSettings(block) < 0) return -1;
  {
    std::lock_guard<std::mutex> op(opMu_);
    OptionsRecord previous;
    {
      std::lock_guard<std::mutex> l(recordMu_);
      previous = record_;
      record_.correctMismatches = (block[3] & kCorrectMismatchesBit) ? 1 : 0;
      // One byte, so 0 to 255; the clamp in SaveCurrent raises 0 to 1.
      record_.controllerSettingCopy = block[1];
    }
    // Passing false holds back the SMART switch, which runs below once opMu_ is released, inside
    // the caller's driver section if one was given. A failed save skips it.
    if (SaveCurrent(&previous, false) != 0) return -1;
  }
  // SMART as the record stands when the switch runs: a client's save in
  // between has already switched to its own value, and this repeats it.
  (driverSection ? driverSection : DriverSection(RunDirectly))([this] { SwitchSmart(); });
  return 0;
}

}  // namespace orvik
