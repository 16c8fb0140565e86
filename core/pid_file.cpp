/*
 * Writes, reads and judges the pid file, taking an flock as the sign of a live daemon and the
 * number only as a hint. PidFileClaim locks the path early in a start; HeldPidFile later renames
 * its own locked file over it. CheckPidFile and FindPidFileLockHolder work out from the lock and
 * /proc who is running. An flock belongs to the open file description, so it passes through a fork
 * and ends when the last descriptor for it is closed.
 */
#include "core/pid_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regular_file.h"

namespace orvik {
namespace {

// The first line, at most 79 characters, as a decimal number.
int ReadPid(int fd) {
  char line[80] = {0};
  ssize_t n = ::pread(fd, line, sizeof line - 1, 0);
  if (n < 0) n = 0;
  line[n] = 0;
  // Stays inside the buffer: at most 79 bytes are read, so a newline sits at index 78 or lower and
  // end[1] at 79 or lower.
  if (char* end = std::strchr(line, '\n')) end[1] = 0;
  return std::atoi(line);
}

bool SameFile(int fd, const std::string& path) {
  struct stat held, named;
  // lstat does not follow a link, so a symbolic link now at the path counts as a different file,
  // even if it points to the held one.
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

int ReadPidFile(const std::string& path) {
  RegularFileOpen f = OpenRegularFile(path, O_RDONLY);
  if (!f.ok()) return -1;
  int pid = ReadPid(f.fd);
  ::close(f.fd);
  return pid;
}

void RemovePidFile(const std::string& path) { ::unlink(path.c_str()); }

int FlockHolder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  RegularFileRead locks = ReadRegularFile("/proc/locks", 1u << 20);
  if (!locks.ok) return 0;
  size_t start = 0;
  while (start < locks.text.size()) {
    size_t end = locks.text.find('\n', start);
    if (end == std::string::npos) end = locks.text.size();
    std::string line = locks.text.substr(start, end - start);
    start = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 20250 fe:00:10952737 0 EOF"; blocked
    // waiters are listed with " -> " and hold nothing.
    char kind[16], mode[16], access[16];
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    int pid = 0;
    if (line.find("->") != std::string::npos) continue;
    // The list number is skipped, which leaves seven fields. Device numbers are hexadecimal: the
    // line above gives pid 20250, major 254 (fe), minor 0 and inode 10952737.
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid,
                    &major, &minor, &inode) != 7)
      continue;
    if (std::strcmp(kind, "FLOCK") != 0) continue;
    if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
      return pid;
  }
  return 0;
}

bool ProcessIsOrvikd(int pid) {
  if (pid <= 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  // A process that has ended, or whose link may not be read, counts as no orvikd.
  if (n <= 0) return false;
  std::string exe(target, size_t(n));
  // An upgraded binary shows as "... (deleted)" until the daemon restarts.
  const std::string deleted = " (deleted)";
  // "/usr/sbin/orvikd (deleted)" is cut to "/usr/sbin/orvikd", whose last part then matches.
  if (exe.size() > deleted.size() &&
      exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  size_t slash = exe.rfind('/');
  return exe.substr(slash == std::string::npos ? 0 : slash + 1) == "orvikd";
}

namespace {

// The path as /proc/PID/fd shows it: the directory without links.
std::string CanonicalPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char real[PATH_MAX];
  // Only the directory is resolved, so the file itself need not exist. Where /var/run links to
  // /run, "/var/run/x.pid" becomes "/run/x.pid".
  if (!::realpath(dir.c_str(), real)) return path;
  std::string out(real);
  if (out != "/") out += '/';
  return out + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Whether the process holds a descriptor on the file with a lock on it
// (its fdinfo lists the lock; /proc/locks names whoever took it, which
// for the daemon is the parent that forked it).
bool HoldsLocked(int pid, const std::string& canonical) {
  char dirName[64];
  std::snprintf(dirName, sizeof dirName, "/proc/%d/fd", pid);
  DIR* dir = ::opendir(dirName);
  if (!dir) return false;
  bool found = false;
  // The kernel adds this suffix once the file is unlinked, which is how a holder is still found
  // after its pid file was removed.
  const std::string deleted = canonical + " (deleted)";
  while (!found) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
    // A descriptor closed since the directory was read is passed over.
    if (n <= 0) continue;
    const std::string t(target, size_t(n));
    if (t != canonical && t != deleted) continue;
    const std::string info = "/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name;
    RegularFileRead r = ReadRegularFile(info, 1u << 16);
    found = r.ok && r.text.find("FLOCK") != std::string::npos;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

int FindPidFileLockHolder(const std::string& path) {
  const std::string canonical = CanonicalPath(path);
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int holder = 0;
  while (holder == 0) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not process numbers, and this process, which may itself be an orvikd
    // with the file locked.
    if (pid <= 0 || *end != 0 || pid == long(::getpid())) continue;
    // The program name is tested first, so descriptors are listed only for processes called
    // orvikd.
    if (ProcessIsOrvikd(int(pid)) && HoldsLocked(int(pid), canonical)) holder = int(pid);
  }
  ::closedir(proc);
  return holder;
}

PidFileClaim::~PidFileClaim() {
  if (fd_ < 0) return;
  struct stat st;
  // Once HeldPidFile has renamed its file over the path, the inode differs and the daemon's pid
  // file stays. The unlink comes before the close, while the claim still has its lock.
  if (::fstat(fd_, &st) == 0 && st.st_size == 0 && SameFile(fd_, path_)) RemovePidFile(path_);
  ::close(fd_);
}

int PidFileClaim::Take(const std::string& path) {
  RegularFileOpen f = OpenRegularFile(path, O_RDWR | O_CREAT, 0644, /*noFollow=*/true);
  if (!f.ok()) return f.error ? f.error : EIO;
  // Asks for the lowest free descriptor from 3 up, since Daemonize() closes 2 and can spare only a
  // descriptor above it.
  int fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  ::close(f.fd);
  if (fd < 0) return errno;
  // Locks conflict between separate opens even within one process, so a second Take() on a path
  // already claimed here gets EWOULDBLOCK.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    ::close(fd);
    return error;
  }
  // The earlier claim is given up only once the new lock is held; a failed Take() leaves it as it
  // was.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return 0;
}

PidFileCheck CheckPidFile(const std::string& path) {
  PidFileCheck check;
  RegularFileOpen f = OpenRegularFile(path, O_RDONLY);
  if (!f.ok()) return check;
  check.pid = ReadPid(f.fd);
  if (check.pid > 0) {
    // A shared lock is refused only while someone holds an exclusive one. If it is granted,
    // closing the descriptor below releases it.
    bool locked = ::flock(f.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (locked) check.lockHolder = FlockHolder(f.fd);
    // An unknown holder (0) is taken to be the process named. With 500 in the file, a listed
    // holder of 400 gives kLockedByOther, while 500 or 0 gives kLockHolder.
    if (locked)
      check.owner = check.lockHolder > 0 && check.lockHolder != check.pid
                        ? PidFileOwner::kLockedByOther
                        : PidFileOwner::kLockHolder;
    else if (ProcessIsOrvikd(check.pid))
      check.owner = PidFileOwner::kUnlockedOrvikd;
    else
      check.owner = PidFileOwner::kStale;
  }
  ::close(f.fd);
  return check;
}

HeldPidFile::~HeldPidFile() {
  if (fd_ >= 0) ::close(fd_);
}

int HeldPidFile::Create(const std::string& path, int pid) {
  std::string temporary = path + ".new";
  // Root writes here: a planted link or FIFO in the temporary's place is
  // removed, never followed.
  ::unlink(temporary.c_str());
  RegularFileOpen f =
      OpenRegularFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644, /*noFollow=*/true);
  if (!f.ok()) return f.error ? f.error : EIO;
  char line[24];
  int length = std::snprintf(line, sizeof line, "%d\n", pid);
  int error = 0;
  // The lock is taken before the rename, so the path never names this daemon's file while it is
  // still unlocked or incomplete.
  if (::write(f.fd, line, size_t(length)) != length)
    error = errno ? errno : EIO;
  else if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
    error = errno;
  else if (::rename(temporary.c_str(), path.c_str()) != 0)
    error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    ::close(f.fd);
    return error;
  }
  // An earlier file's lock is held until its replacement is in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = f.fd;
  return 0;
}

void HeldPidFile::Remove(const std::string& path) {
  if (fd_ < 0) {
    RemovePidFile(path);
    return;
  }
  // Compared while the descriptor is still open: that keeps the inode in use, so a new file cannot
  // have been given the same number.
  if (SameFile(fd_, path)) RemovePidFile(path);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace orvik
