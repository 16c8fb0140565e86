/*
 * Opens, reads and replaces whole files. Reading goes through OpenRegularFile, which checks the
 * type on the open descriptor, so the name cannot change its meaning between check and use. A
 * replacement is written to a temporary file beside the target and takes its name by rename; the
 * directory is synced after that. RemoveLeftoverTemporaries relies on the name pattern of
 * ReplaceFileAtomically, so the two must change together.
 */
#include "platform/regular_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik {
namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

std::string ParentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

RegularFileOpen OpenRegularFile(const std::string& path, int flags, mode_t mode, bool noFollow) {
  RegularFileOpen r;
  int all = flags | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), all, mode);
  if (fd < 0) {
    r.error = errno;
    // Without noFollow, ELOOP means a circular or overlong chain of links, so strerror's text is
    // kept.
    r.reason = r.error == ELOOP && noFollow ? "a symbolic link" : ErrnoText(r.error);
    // Only what is no regular file answers ENXIO: a FIFO without a reader
    // opened for writing, a socket, a device node without its device.
    if (r.error == ENXIO) {
      r.error = EINVAL;
      r.reason = "not a regular file";
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = EINVAL;
    r.reason = "not a regular file";
    ::close(fd);
    return r;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  r.fd = fd;
  return r;
}

RegularFileRead ReadRegularFile(const std::string& path, size_t maxBytes) {
  RegularFileRead r;
  RegularFileOpen o = OpenRegularFile(path, O_RDONLY);
  if (!o.ok()) {
    r.error = o.error;
    r.reason = o.reason;
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(o.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      r.reason = ErrnoText(r.error);
      ::close(o.fd);
      return r;
    }
    if (n == 0) break;
    // text never exceeds maxBytes, so room cannot wrap. With a limit of 5 and 11 bytes read, 5 are
    // kept; a file of exactly maxBytes goes on to EOF and is not marked truncated.
    size_t room = maxBytes - r.text.size();
    if (size_t(n) > room) {
      r.text.append(buf, room);
      r.truncated = true;
      break;
    }
    r.text.append(buf, size_t(n));
  }
  ::close(o.fd);
  r.ok = true;
  return r;
}

int SyncParentDirectory(const std::string& path) {
  int dir = ::open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int e = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return e;
}

void RemoveLeftoverTemporaries(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(ParentDirectory(path).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // mkostemp's six characters, and nothing else, follow the prefix.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

int ReplaceFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode) {
  std::string temp = path + ".tmp.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int e = 0;
  // mkostemp creates the file with mode 0600, so the wanted mode is set here; unlike a mode passed
  // to open, fchmod's is not reduced by the umask.
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, static_cast<const char*>(bytes), size) ||
      ::fsync(fd) != 0)
    e = errno ? errno : EIO;
  // close can report a write error too, but an earlier error is kept because it names the first
  // cause.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return e;
  }
  // The new content already has the name: an error from here means that the rename may not survive
  // a crash, not that the old content is back.
  return SyncParentDirectory(path);
}

}  // namespace orvik
