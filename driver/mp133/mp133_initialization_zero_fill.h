// Writing zeros over a range of a logical drive's disk, for its
// initialization: plain writes of large blocks on the disk's node, flushed
// at the end. No shell and no program is started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik {

class ZeroFill {
 public:
  // `blockBytes`: the most one write call hands the kernel.
  explicit ZeroFill(size_t blockBytes = size_t(1) << 20)
      : blockBytes_(blockBytes ? blockBytes : 1) {}
  ~ZeroFill();
  ZeroFill(const ZeroFill&) = delete;
  ZeroFill& operator=(const ZeroFill&) = delete;

  // Opens an existing disk (or file) for writing. false with error() set.
  bool Open(const std::string& path);
  // Zeros `length` bytes at `offset` (any length; written in blocks).
  bool Write(uint64_t offset, uint64_t length);
  // Everything written reaches the disk.
  bool Flush();
  void Close();

  // What failed, for the message: "write at 1048576: No space left on device".
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what, int err);

  size_t blockBytes_;
  int fd_ = -1;
  std::vector<char> zeros_;
  std::string error_;
};

}  // namespace orvik
