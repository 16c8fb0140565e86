// The bad-block sectors already alerted, kept in /var/lib/orvik/alerted so a
// restart does not alert them again: one line "DRIVE SECTOR" per sector,
// DRIVE the drive's serial (or "cC-pP" without one), SECTOR in hex. The
// file is replaced whole by a thread of its own, never on the caller's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "log/message_log.h"

namespace orvik {

class AlertedStore {
 public:
  AlertedStore(std::string path, MessageLog& log) : path_(std::move(path)), log_(log) {}
  ~AlertedStore();  // writes what is still unsaved, then ends the writer

  // Reads the file once (before any Add); a missing file is empty.
  void Load();
  // true when the sector was not yet in the store (it is now).
  bool Add(const std::string& drive, uint32_t sector);

 private:
  void Writer();

  std::string path_;
  MessageLog& log_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::pair<std::string, uint32_t>> sectors_;  // guarded by mu_
  bool dirty_ = false;                                  // guarded by mu_
  bool stop_ = false;                                   // guarded by mu_
  std::thread writer_;
};

}  // namespace orvik
