// The options file on disk: read whole or judged damaged, and written so a
// crash at any moment leaves the old record or the new one, never less.
#pragma once

#include <string>

#include "settings/options_record.h"

namespace orvik {

struct SettingsFileRead {
  enum class State { kAccepted, kMissing, kDamaged, kUnreadable };
  State state = State::kMissing;
  OptionsRecord record;  // kAccepted only
  std::string reason;    // kDamaged / kUnreadable: why, for the log line
};

// kAccepted: a 100-byte record (or longer file) whose pollInterval is 1 to
// 98. kDamaged: a short file, a pollInterval out of range, or not a
// regular file. kUnreadable: it exists but cannot be opened or read.
SettingsFileRead ReadSettingsFile(const std::string& path);

struct SettingsFileWrite {
  int error = 0;           // 0, or the errno of the failure
  bool needsSync = false;  // written in place: the flush to disk is still due
};

// A file of exactly 100 bytes gets the record in one pwrite at offset 0
// and is never truncated; anything else (missing, another size, not a
// regular file, a link) is replaced whole, already flushed.
SettingsFileWrite WriteSettingsFile(const std::string& path, const OptionsBytes& bytes);

// fsync of the file; 0 or errno.
int SyncSettingsFile(const std::string& path);

// Keeps a damaged file beside as "<path>.bad"; the name, or empty when it
// could not be moved.
std::string SetAsideDamagedFile(const std::string& path);

}  // namespace orvik
