/*
 * Picks the mount table lines that start with a device path and joins their second fields.
 * ParseMountPoints takes the text from its caller and GetMountPoints from a file. Both pass it as
 * a stream to MountPoints, which does the matching and keeps the limits.
 */
#include "driver/discovery/mount_points.h"

#include <optional>
#include <sstream>

#include "driver/discovery/listing_file.h"

namespace orvik {
namespace {

constexpr size_t kMaxMtabLine = 98;
constexpr size_t kMaxResult = 199;

// The second blank- or tab-separated field, or empty.
std::string_view SecondField(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r";
  size_t a = line.find_first_not_of(kBlanks);
  if (a == std::string_view::npos) return {};
  a = line.find_first_of(kBlanks, a);
  if (a == std::string_view::npos) return {};
  a = line.find_first_not_of(kBlanks, a);
  if (a == std::string_view::npos) return {};
  size_t b = line.find_first_of(kBlanks, a);
  return line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
}

std::string MountPoints(std::istream& in, std::string_view devicePath) {
  std::string result;
  if (devicePath.empty()) return result;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxMtabLine) line.resize(kMaxMtabLine);
    if (line.compare(0, devicePath.size(), devicePath) != 0) continue;
    // The view points into `line`, so it must be copied into the result before the next getline
    // overwrites it.
    std::string_view mountPoint = SecondField(line);
    if (mountPoint.empty()) continue;
    // The 1 is for the separator. Later lines are still tried, since a shorter mount point may
    // fit.
    if (result.size() + mountPoint.size() + 1 > kMaxResult) continue;
    result.append(mountPoint);
    result.push_back(';');
  }
  // Drops the last separator, which leaves at most 198 characters.
  if (!result.empty()) result.pop_back();
  return result;
}

}  // namespace

std::string ParseMountPoints(std::string_view mtabText, std::string_view devicePath) {
  std::istringstream in{std::string(mtabText)};
  return MountPoints(in, devicePath);
}

std::string GetMountPoints(const std::string& mtab, std::string_view devicePath, MessageLog* log) {
  // Returns before the file is read, so no refusal is logged for an empty path.
  if (devicePath.empty()) return {};
  std::optional<std::string> text = ReadListingFile(mtab, log);
  if (!text) return {};
  std::istringstream in(*text);
  return MountPoints(in, devicePath);
}

}  // namespace orvik
