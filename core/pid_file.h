// The pid file: one line, the daemon's process id in decimal. The running
// daemon also holds an flock on it, so a pid file left by a daemon that died
// (kill -9, a crash) is told from a live one without trusting the number,
// which may by now belong to any other process.
#pragma once

#include <string>

namespace orvik {

// -1 when the file cannot be opened or is no regular file; 0 for text that
// is no number.
int ReadPidFile(const std::string& path);
void RemovePidFile(const std::string& path);

enum class PidFileOwner {
  kNone,            // no usable process id in the file
  kLockHolder,      // the process named holds the file's lock: the daemon runs
  kLockedByOther,   // a daemon holds the lock, but the file names another process
  kUnlockedOrvikd,  // no lock, but the process is an orvikd (one that predates the lock)
  kStale,           // nothing runs for this file
};

struct PidFileCheck {
  int pid = -1;
  int lockHolder = 0;  // from /proc/locks; 0 when not locked or not known
  PidFileOwner owner = PidFileOwner::kNone;
};

PidFileCheck CheckPidFile(const std::string& path);

// The process holding an flock on the open file `fd`, from /proc/locks;
// 0 when none is listed or the list cannot be read.
int FlockHolder(int fd);

// Whether /proc/PID/exe names a program called orvikd.
bool ProcessIsOrvikd(int pid);

// The orvikd that holds the lock of the pid file at `path`, found through
// its open descriptors even when the file was removed; 0 when none.
int FindPidFileLockHolder(const std::string& path);

// The pid file's lock, taken before the start does anything anyone could
// see: of two starts at once, exactly one gets it. It goes through the fork
// and is kept for the daemon's life; the lock of the pid file written later
// adds to it.
class PidFileClaim {
 public:
  PidFileClaim() = default;
  // An empty file the claim created and nothing wrote is removed.
  ~PidFileClaim();
  PidFileClaim(const PidFileClaim&) = delete;
  PidFileClaim& operator=(const PidFileClaim&) = delete;

  // 0; EWOULDBLOCK when another process holds it; else the errno of the
  // open (the pid file's own write will say so).
  int Take(const std::string& path);
  // Above standard error (which daemonizing reopens), or -1.
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The running daemon's pid file: written whole under a temporary name,
// locked, then renamed into place, and locked until removed or destroyed.
class HeldPidFile {
 public:
  HeldPidFile() = default;
  ~HeldPidFile();
  HeldPidFile(const HeldPidFile&) = delete;
  HeldPidFile& operator=(const HeldPidFile&) = delete;

  // 0, or the errno of the step that failed.
  int Create(const std::string& path, int pid);
  // Removes the file unless another daemon has since put its own in its
  // place; with none created, removes whatever the path holds.
  void Remove(const std::string& path);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orvik
