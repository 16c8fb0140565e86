// The in-memory settings record and its file. Every change is saved at
// once; the file always holds the whole record and nothing else.
//
// A save writes the file first and only then talks to the driver, so a
// crash or a stalled driver never costs the record. The flush to disk and
// an activity-log resize run on a background thread, never on the caller's.
//
// Thread safety: all calls may come from any thread. Changes are
// serialized; Current() never waits for a hook. Hooks run without the
// record lock held, so they may call Current(), but must not change the
// settings themselves.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "common/daemon_flags.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/background_writer.h"
#include "platform/paths.h"
#include "settings/options_record.h"
#include "settings/settings_hooks.h"

namespace orvik {

// Runs the part of a save that touches drive records (the SMART switch);
// the database thread wraps it in the database lock. It is entered without
// the store's own lock held: request handlers hold the database lock when
// they take the store's, so the other order would deadlock.
using DriverSection = std::function<void(const std::function<void()>&)>;

class SettingsStore {
 public:
  // `events` may be null: a refusal of the driver is then only logged.
  SettingsStore(const Paths& paths, MessageLog& log, DaemonFlags& flags, SettingsHooks& hooks,
                EventRing* events = nullptr);

  OptionsRecord Current() const;
  const std::string& path() const { return path_; }

  // At start: the file's record when it is whole and its pollInterval is
  // 1 to 98, else the defaults (written back; a damaged file is logged and
  // kept as "<path>.bad"). Then passes the record to the driver and
  // returns that result.
  int LoadSettings();

  // Makes `record` the in-memory record and stores it: clamps, writes the
  // file, then switches SMART (a switch sets configChanged) and has the
  // activity log resized when its size differs from `previous`. 0, or -1
  // when the file cannot be written (nothing clamped, no side effect).
  int SaveSettings(const OptionsRecord& record, const OptionsRecord* previous);

  // A client's new record: controllerSettingCopy becomes 50, the old record
  // is the previous one, and after a successful save the driver gets it; a
  // refusal of the driver is logged and posted, the record stays in force.
  // The in-memory record keeps the new values whatever the result.
  int ReplaceSettings(const OptionsRecord& fromClient);
  // The same with the defaults.
  int ResetSettings();

  // Takes correctMismatches (bit 6 of byte 3) and controllerSettingCopy
  // (byte 1) from the controller's settings block and saves. 0 or -1.
  int SyncSettingsWithController(const DriverSection& driverSection = {});

  // Returns once the flushes and resizes asked for so far are done.
  void WaitForBackgroundWrites() { writer_.Drain(); }

 private:
  // Saves record_; the caller holds opMu_.
  // Without `switchSmart` the caller runs SwitchSmart() itself.
  int SaveCurrent(const OptionsRecord* previous, bool switchSmart = true);
  // SMART as the current record says; a change sets configChanged.
  void SwitchSmart();
  // Makes `next` current, saves it and passes it to the driver on success.
  int ReplaceAndApply(const OptionsRecord& next, SettingsChange change);
  void ReportDriverRefusal(SettingsChange change);
  void LoadDamaged(const std::string& what, const std::string& reason);

  const std::string path_;
  MessageLog& log_;
  DaemonFlags& flags_;
  SettingsHooks& hooks_;
  EventRing* events_;

  std::mutex opMu_;  // serializes loads, saves and syncs
  mutable std::mutex recordMu_;
  OptionsRecord record_;
  std::atomic<bool> syncQueued_{false};
  // Last member: its thread ends first, running what is queued.
  BackgroundWriter writer_;
};

}  // namespace orvik
