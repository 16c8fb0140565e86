/*
 * Finds a logical drive's mount points by scanning mount table text line by line. The first field
 * of a line must name one of the drive's partitions; the second is then decoded and added to the
 * result. Fields are split before the escapes are undone, because a decoded blank inside a path
 * would otherwise end the field early. The functions work on the text they are given and keep no
 * state.
 */
#include "driver/classic/classic_mount_points.h"

#include <cctype>

namespace orvik {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The line's n-th blank- or tab-separated field (0-based), or empty.
std::string_view Field(std::string_view line, size_t n) {
  constexpr std::string_view kBlanks = " \t\r";
  size_t a = line.find_first_not_of(kBlanks);
  while (a != std::string_view::npos) {
    size_t b = line.find_first_of(kBlanks, a);
    if (n == 0) return line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
    --n;
    a = b == std::string_view::npos ? b : line.find_first_not_of(kBlanks, b);
  }
  return {};
}

bool IsPartitionOf(std::string_view device, uint32_t number) {
  // The closing "p" ends the number, so drive 1 does not match "qb10p1".
  const std::string disk = "qb" + std::to_string(number) + "p";
  for (std::string_view dir : {"/dev/", "/dev/QuorIDE/"}) {
    // Equal length is refused too: "/dev/qb0p" has no partition digits, and the digit loop below
    // would accept an empty rest.
    if (device.size() <= dir.size() + disk.size()) continue;
    if (device.substr(0, dir.size()) != dir) continue;
    if (device.substr(dir.size(), disk.size()) != disk) continue;
    std::string_view partition = device.substr(dir.size() + disk.size());
    bool digits = true;
    for (char c : partition) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return false;
}

}  // namespace

std::string DecodeMountEscapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // All three digits must lie within the field; a backslash near its end is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(
          char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

std::string ClassicMountPoints(std::string_view text, uint32_t number, size_t limit) {
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!IsPartitionOf(Field(line, 0), number)) continue;
    std::string_view raw = Field(line, 1);
    if (raw.empty()) continue;
    std::string mountPoint = DecodeMountEscapes(raw);
    const size_t needed = mountPoint.size() + (result.empty() ? 0 : 1);
    // Goes on instead of stopping, so a shorter mount point further down may still fit. The
    // separator counts towards the limit.
    if (result.size() + needed > limit) continue;
    if (!result.empty()) result.push_back(';');
    result += mountPoint;
  }
  return result;
}

}  // namespace orvik
