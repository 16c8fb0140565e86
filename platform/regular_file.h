// Opening the daemon's own files safely: never blocking on a FIFO or a
// device put in a file's place, never following a planted link where root
// writes, and replacing files whole so a crash leaves the old or the new
// content, never a torn one.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace orvik {

// An open descriptor of a regular file, or why there is none.
struct RegularFileOpen {
  int fd = -1;          // owned by the caller; -1 on failure
  int error = 0;        // errno of the failure (ENOENT: missing)
  std::string reason;   // for a log line: "not a regular file", strerror, ...
  bool ok() const { return fd >= 0; }
  bool missing() const { return fd < 0 && error == ENOENT; }
};

// Opens `path` with O_NONBLOCK | O_CLOEXEC added to `flags` (and
// O_NOFOLLOW when `noFollow`), then checks with fstat that it is a regular
// file; anything else is closed again and refused (error EINVAL, reason
// "not a regular file"). O_NONBLOCK is cleared again on success, so reads and writes of a
// regular file behave as usual.
RegularFileOpen OpenRegularFile(const std::string& path, int flags, mode_t mode = 0644,
                                bool noFollow = false);

// The whole content of a regular file, read to its end (procfs files report
// size 0 and are read until EOF), at most `maxBytes`.
struct RegularFileRead {
  bool ok = false;
  int error = 0;
  std::string reason;
  std::string text;
  bool truncated = false;  // the file had more than maxBytes
  bool missing() const { return !ok && error == ENOENT; }
};
RegularFileRead ReadRegularFile(const std::string& path, size_t maxBytes = 16u << 20);

// Replaces `path` by `bytes`: a temporary file in the same directory,
// written, fsync'ed, renamed over the name, then the directory fsync'ed.
// Returns 0, or an errno value. The temporary file never survives a failure.
int ReplaceFileAtomically(const std::string& path, const void* bytes, size_t size,
                          mode_t mode = 0644);

// fsync of the directory that holds `path` (after a rename). 0 or errno.
int SyncParentDirectory(const std::string& path);

// Removes the temporary files a ReplaceFileAtomically of `path` cut short
// by a crash left beside it.
void RemoveLeftoverTemporaries(const std::string& path);

}  // namespace orvik
