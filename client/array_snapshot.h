// What `status` and `metrics` show: the controllers, logical drives and
// physical drives as the daemon describes them through its own requests
// (its texts included), read in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/console_session.h"
#include "protocol/reply_blocks.h"

namespace orvik {

struct ControllerView {
  int32_t number = 0;
  std::string name;     // "Controller#0"
  std::string type;     // product or interface text
  std::string version;  // "%d.%d.%08ld"
  std::string bus;      // "PATA", "SATA", "Not Available"
  std::string speed;    // "150 MB/s"
};

struct LogicalDriveView {
  int32_t number = 0;
  std::string name;  // "Logical Drive#0", "Sparepool"
  uint32_t kind = 0;
  std::string raid;  // "Raid 1"
  uint32_t sizeKiB = 0;
  std::string sizeText;       // "78124 MB", empty for the spare pool
  std::string stripe;         // "64 KB", "N/A", empty
  std::string stateText;      // "Degraded, Rebuilding"
  LogicalDriveStatus status;  // state, operation, progress, time left
  std::vector<int32_t> members;
  std::optional<int32_t> controller;  // of its first member
};

struct DriveView {
  int32_t number = 0;
  std::string name;  // "Drive#0"
  int32_t controller = 0;
  int32_t address = 0;   // the drive address events name drives by
  std::string position;  // "PORT # 0", "Primary Master", ...
  uint32_t sizeKiB = 0;
  std::string sizeText;
  uint32_t state = 0;
  std::string stateText;
  uint32_t smartState = 0;
  std::string smartText;  // "Error" for a failed SMART check (states 5 and 7)
  uint32_t mediaErrors = 0;
  std::optional<uint32_t> badBlocks;    // none when the controller keeps no bad-block logs
  std::optional<int32_t> logicalDrive;  // none for a drive outside every logical drive
  std::string model;                    // second identification text
  std::string serial;                   // third
  std::string firmware;                 // first
};

// Whether the daemon's driver answers (GET_DRIVER_HEALTH). A daemon that
// does not know the request counts as answering.
struct DriverHealth {
  bool answering = true;
  int64_t since = 0;  // seconds since 1970 it stopped answering
};

struct ArraySnapshot {
  DriverHealth driver;
  std::string daemonVersion;
  std::string driverVersion;
  std::string ircdVersion;
  uint32_t eventCounter = 0;
  std::vector<ControllerView> controllers;
  std::vector<LogicalDriveView> logicalDrives;
  std::vector<DriveView> drives;

  const DriveView* DriveByNumber(int32_t number) const;
  const DriveView* DriveByAddress(int32_t address) const;
  // Hot spares on controller `controller`.
  int HotSpares(int32_t controller) const;
};

// smartState 5 and 7: the drive's SMART status check answered "error"
// (7 is what the driver reports for a check that failed on a drive with
// SMART switched on; the daemon's own text for it was "Not Supported").
bool SmartFailed(uint32_t smartState);

// Reads everything; false when the daemon stopped answering (the session's
// failure() says why). Records that vanish while they are read (the
// configuration was rebuilt) are left out.
bool ReadArraySnapshot(ConsoleSession& session, ArraySnapshot& out);

// Only the drives (names and addresses for event texts).
bool ReadDrives(ConsoleSession& session, std::vector<DriveView>& out);

// "12;13" -> {12, 13}; pieces that are not numbers are skipped.
std::vector<int32_t> ParseMemberList(const std::string& text);

}  // namespace orvik
