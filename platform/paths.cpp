/*
 * Maps paths below an optional root by joining strings; symbolic links and ".." are not resolved.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace orvik {

Paths::Paths(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // A root of "/" or "///" ends up empty, which means no mapping.
  if (root_ == "/") root_.clear();
}

std::string Paths::Map(std::string_view absolutePath) const {
  if (root_.empty()) return std::string(absolutePath);
  std::string out = root_;
  // With root "/r", "etc/mtab" becomes "/r/etc/mtab".
  if (absolutePath.empty() || absolutePath.front() != '/') out += '/';
  out += absolutePath;
  return out;
}

std::string Paths::TempDir() const {
  if (rooted()) return Map("/tmp");
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

}  // namespace orvik
