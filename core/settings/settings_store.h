// The in-memory settings record and its file. Every change is saved at
// once; the file always holds the whole record and nothing else.
//
// Thread safety: all calls may come from any thread. Changes are
// serialized; Current() never waits for a hook. Hooks run without the
// record lock held, so they may call Current(), but must not change the
// settings themselves.
#pragma once

#include <mutex>
#include <string>

#include "common/daemon_flags.h"
#include "core/settings/options_record.h"
#include "core/settings/settings_hooks.h"
#include "log/message_log.h"
#include "platform/paths.h"

namespace orvik {

class SettingsStore {
 public:
  SettingsStore(const Paths& paths, MessageLog& log, DaemonFlags& flags, SettingsHooks& hooks);

  OptionsRecord Current() const;
  const std::string& path() const { return path_; }

  // At start: the file's record when it is whole and its pollInterval is
  // 1 to 98, else the defaults (written back). Then passes the record to
  // the driver and returns that result.
  int LoadSettings();

  // Makes `record` the in-memory record and stores it: clamps, resizes the
  // activity log when its size differs from `previous`, switches SMART
  // (a switch sets configChanged), writes the file. 0, or -1 when the file
  // cannot be opened (nothing clamped, no side effect) or not be written.
  int SaveSettings(const OptionsRecord& record, const OptionsRecord* previous);

  // A client's new record: controllerSettingCopy becomes 50, the old record
  // is the previous one, and after a successful save the driver gets it.
  // The in-memory record keeps the new values whatever the result.
  int ReplaceSettings(const OptionsRecord& fromClient);
  // The same with the defaults.
  int ResetSettings();

  // Takes correctMismatches (bit 6 of byte 3) and controllerSettingCopy
  // (byte 1) from the controller's settings block and saves. 0 or -1.
  int SyncSettingsWithController();

 private:
  // Saves record_; the caller holds opMu_.
  int SaveCurrent(const OptionsRecord* previous);
  // Makes `next` current, saves it and passes it to the driver on success.
  int ReplaceAndApply(const OptionsRecord& next);

  const std::string path_;
  MessageLog& log_;
  DaemonFlags& flags_;
  SettingsHooks& hooks_;

  std::mutex opMu_;  // serializes loads, saves and syncs
  mutable std::mutex recordMu_;
  OptionsRecord record_;
};

}  // namespace orvik
