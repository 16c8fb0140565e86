#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/regular_file.h"

namespace orvik {
namespace {

// Only the first record counts; a longer file is never read to its end.
constexpr size_t kReadLimit = kOptionsRecordSize + 1;

}  // namespace

SettingsFileRead ReadSettingsFile(const std::string& path) {
  SettingsFileRead out;
  RegularFileRead file = ReadRegularFile(path, kReadLimit);
  if (!file.ok) {
    if (file.missing()) return out;
    out.state = file.error == EINVAL ? SettingsFileRead::State::kDamaged
                                     : SettingsFileRead::State::kUnreadable;
    out.reason = file.reason;
    return out;
  }
  if (file.text.size() < kOptionsRecordSize) {
    out.state = SettingsFileRead::State::kDamaged;
    out.reason = std::to_string(file.text.size()) + " bytes instead of " +
                 std::to_string(kOptionsRecordSize);
    return out;
  }
  OptionsRecord r = DecodeOptionsRecord(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(file.text.data()), kOptionsRecordSize));
  if (PollIntervalRejectedAtStart(r.pollInterval)) {
    out.state = SettingsFileRead::State::kDamaged;
    out.reason = "pollInterval " + std::to_string(r.pollInterval) + " is outside 1 to 98";
    return out;
  }
  out.state = SettingsFileRead::State::kAccepted;
  out.record = r;
  return out;
}

SettingsFileWrite WriteSettingsFile(const std::string& path, const OptionsBytes& bytes) {
  SettingsFileWrite out;
  // Root writes here: never through a link someone planted in the name.
  RegularFileOpen file = OpenRegularFile(path, O_WRONLY, 0644, true);
  if (file.ok()) {
    struct stat st {};
    bool inPlace = ::fstat(file.fd, &st) == 0 && st.st_size == off_t(kOptionsRecordSize);
    if (inPlace) {
      ssize_t w;
      do {
        w = ::pwrite(file.fd, bytes.data(), bytes.size(), 0);
      } while (w < 0 && errno == EINTR);
      int e = w < 0 ? errno : 0;
      ::close(file.fd);
      // A short write of 100 bytes to a regular file only happens when the
      // disk is full; the record is then not kept.
      if (w == ssize_t(bytes.size())) {
        out.needsSync = true;
        return out;
      }
      out.error = e ? e : ENOSPC;
      return out;
    }
    ::close(file.fd);
  }
  out.error = ReplaceFileAtomically(path, bytes.data(), bytes.size());
  return out;
}

int SyncSettingsFile(const std::string& path) {
  RegularFileOpen file = OpenRegularFile(path, O_RDONLY);
  if (!file.ok()) return file.error;
  int e = ::fdatasync(file.fd) == 0 ? 0 : errno;
  ::close(file.fd);
  return e;
}

std::string SetAsideDamagedFile(const std::string& path) {
  std::string bad = path + ".bad";
  if (::rename(path.c_str(), bad.c_str()) != 0) return {};
  return bad;
}

}  // namespace orvik
