/*
 * Remembers which sectors of which drives were alerted, in memory and on disk. Add answers from
 * the set and leaves the file to a thread started at the first new pair; both share the set and
 * the flags under one mutex. Load has to come before any Add, and the destructor joins the thread
 * after a last write of unsaved pairs.
 */
#include "alerts/alerted_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/regular_file.h"

namespace orvik {

AlertedStore::~AlertedStore() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void AlertedStore::Load() {
  RegularFileRead read = ReadRegularFile(path_, 4u << 20);
  if (!read.ok) return;
  std::istringstream in(read.text);
  std::string drive, sector;
  std::lock_guard<std::mutex> l(mu_);
  while (in >> drive >> sector) {
    char* end = nullptr;
    unsigned long n = std::strtoul(sector.c_str(), &end, 16);
    // A sector that is not hex to its last character is skipped, and reading goes on.
    if (*end == '\0') sectors_.insert({drive, uint32_t(n)});
  }
}

bool AlertedStore::Add(const std::string& drive, uint32_t sector) {
  std::lock_guard<std::mutex> l(mu_);
  if (!sectors_.insert({drive, sector}).second) return false;
  dirty_ = true;
  if (!writer_.joinable()) writer_ = std::thread([this] { Writer(); });
  cv_.notify_all();
  return true;
}

void AlertedStore::Writer() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return dirty_ || stop_; });
    if (dirty_) {
      std::string text;
      char line[64];
      for (const auto& [drive, sector] : sectors_) {
        std::snprintf(line, sizeof line, " %x\n", unsigned(sector));
        text += drive + line;
      }
      // Cleared before the lock is released: an Add during the slow write sets it again and causes
      // another round.
      dirty_ = false;
      l.unlock();
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
      if (int e = ReplaceFileAtomically(path_, text.data(), text.size()); e != 0)
        log_.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "Cannot write %s: %s", path_.c_str(),
                        std::strerror(e));
      l.lock();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace orvik
