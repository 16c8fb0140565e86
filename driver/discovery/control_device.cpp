/*
 * Looks up the driver's major number in the devices list and brings the device node into line with
 * it. The lookup comes first, so nothing on disk is touched while the number is unknown. A node
 * with the right major number stays as it is; one with another number is unlinked before
 * CreateNode runs, because mknod fails on an existing name.
 */
#include "driver/discovery/control_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "driver/discovery/listing_file.h"

namespace orvik {
namespace {

constexpr size_t kMaxDevicesLine = 255;
constexpr mode_t kNodeMode = 0x2180;  // S_IFCHR | 0600

int CreateNode(const std::string& node, int major) {
  // Major 240 becomes device number 0xF000, which leaves the minor number 0.
  return ::mknod(node.c_str(), kNodeMode, dev_t(unsigned(major) << 8)) == 0 ? 0 : -1;
}

}  // namespace

std::optional<int> FindControlDeviceMajor(const std::string& procDevices, MessageLog* log) {
  std::optional<std::string> text = ReadListingFile(procDevices, log);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxDevicesLine) line.resize(kMaxDevicesLine);
    int number = 0;
    char name[kMaxDevicesLine + 1] = {};
    // Headings and blank lines give fewer than two fields and are passed over.
    if (std::sscanf(line.c_str(), "%d %255s", &number, name) == 2 &&
        std::string(name) == "quoridedev")
      return number;
  }
  return std::nullopt;
}

int PrepareControlDevice(const Paths& paths, MessageLog* log) {
  std::optional<int> major = FindControlDeviceMajor(paths.Map(path::kProcDevices), log);
  if (!major) return -1;
  std::string node = paths.Map(path::kControlDevice);
  if (::access(node.c_str(), R_OK | W_OK) != 0) return CreateNode(node, *major);
  struct stat st;
  if (::stat(node.c_str(), &st) != 0) return -1;
  // The driver's node numbering: the major number sits in bits 8 to 15.
  if (int((st.st_rdev >> 8) & 0xFF) == *major) return 0;
  if (::unlink(node.c_str()) != 0) return -1;
  return CreateNode(node, *major);
}

}  // namespace orvik
