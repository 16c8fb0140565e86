/*
 * Overwrites byte ranges of an existing disk or file with zeros, sending one zeroed block again
 * and again. Open must come first, since it allocates that block, and failing calls leave their
 * text through Fail.
 */
#include "driver/mp133/mp133_initialization_zero_fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvik {

ZeroFill::~ZeroFill() { Close(); }

bool ZeroFill::Fail(const std::string& what, int err) {
  error_ = what + ": " + std::strerror(err);
  return false;
}

bool ZeroFill::Open(const std::string& path) {
  Close();
  // Never created: a missing disk is an error, not a new file.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) return Fail("open " + path, errno);
  zeros_.assign(blockBytes_, 0);
  return true;
}

bool ZeroFill::Write(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return Fail("write", EBADF);
  while (length > 0) {
    size_t n = size_t(std::min<uint64_t>(length, zeros_.size()));
    ssize_t w = ::pwrite(fd_, zeros_.data(), n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Fail("write at " + std::to_string(offset), errno);
    // A disk that ends early takes nothing more.
    if (w == 0) return Fail("write at " + std::to_string(offset), ENOSPC);
    // A short write just moves the range on: after 4096 of 10000 bytes, 5904 remain.
    offset += uint64_t(w);
    length -= uint64_t(w);
  }
  return true;
}

bool ZeroFill::Flush() {
  if (fd_ < 0) return Fail("flush", EBADF);
  // EINVAL means the descriptor does not support syncing, which is not treated as a failed write.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) return Fail("flush", errno);
  return true;
}

void ZeroFill::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orvik
