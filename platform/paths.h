// Where the daemon's files and the driver's view of the system live. With a
// root set (ORVIK_ROOT), every path the system owns is taken below it, so a
// test can run a whole daemon in a temporary directory.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

class Paths {
 public:
  Paths() = default;
  explicit Paths(std::string root);

  // An absolute path as the daemon names it ("/var/log/Orvik.log") mapped
  // below the root; unchanged when no root is set.
  std::string Map(std::string_view absolutePath) const;
  const std::string& root() const { return root_; }
  bool rooted() const { return !root_.empty(); }
  // Directory for short-lived files (the rescan script).
  std::string TempDir() const;

 private:
  std::string root_;
};

// Paths the daemon names; map them with Paths::Map.
namespace path {
inline constexpr const char* kPidFile = "/var/run/Orvik.pid";
inline constexpr const char* kLogFile = "/var/log/Orvik.log";
inline constexpr const char* kTraceFile = "/var/log/orvik_messages";
inline constexpr const char* kOptionsFile = "/usr/sbin/options";
inline constexpr const char* kActivityLog = "/usr/sbin/activitylog";
inline constexpr const char* kClientPortFile = "/etc/ClientPort.dat";
inline constexpr const char* kProcDevices = "/proc/devices";
inline constexpr const char* kProcScsi = "/proc/scsi/scsi";
inline constexpr const char* kMtab = "/etc/mtab";
inline constexpr const char* kControlDevice = "/dev/quoridedev";
inline constexpr const char* kPciSysfs = "/sys/bus/pci";
inline constexpr const char* kAlertConfigFile = "/etc/orvik/orvikd.conf";
// Bad-block sectors already alerted, so a restart does not alert them again.
inline constexpr const char* kAlertedFile = "/var/lib/orvik/alerted";
}  // namespace path

}  // namespace orvik
