// A simulated installation as a scenario file describes it (JSON; see
// sim/README.md). Loading checks every field, so a bad file gives a message
// and never a half-built world.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/status.h"

namespace orvik::sim {

enum class Generation { kMp133, kMp, kClassic };
enum class Route { kCharDevice, kScsi };

struct ScenarioDrive {
  int position = 0;  // position code 0 to 3
  uint64_t sizeKiB = 80000000;
  std::string model = "QB SIMULATED DRIVE";
  std::string serial;
  std::string firmware = "SIM1.00";
  uint32_t state = 255;
  uint32_t transferMode = 14;
  uint32_t mediaErrors = 0;
  bool smartThreshold = false;  // "smart": "threshold"
  bool smartEnabled = true;
  bool smartSupported = true;  // MP only
  std::vector<uint32_t> badBlocks;
};

// A classic logical drive's slot: a drive of any controller.
struct ScenarioMember {
  int controller = 0;
  int position = 0;
  bool operator==(const ScenarioMember&) const = default;
  auto operator<=>(const ScenarioMember&) const = default;
};

struct ScenarioLogicalDrive {
  int number = 0;  // classic: the logical-drive id, unique across controllers
  int kind = 2;    // 1 RAID 0, 2 RAID 1, 3 RAID 10
  int state = 0;
  std::vector<std::vector<int>> spans;  // position codes per span, in span order
  uint64_t sizeKiB = 0;                 // total size
  uint32_t stripeKiB = 64;
  uint32_t start = 0;  // start on its spans, in 512-byte sectors
  std::vector<std::string> mounts;
  uint32_t mismatches = 0;  // what a consistency check of it finds
  // Classic and MP: slots in order (nullopt: an empty slot; MP slots are
  // always the logical drive's own controller) and the driver value of its
  // table entry.
  std::vector<std::optional<ScenarioMember>> members;
  uint32_t driverValue = 0;
};

enum class StepKind { kRebuild, kCheck, kRebuildOptimal };

struct ScenarioOperation {
  StepKind kind = StepKind::kRebuild;
  int source = 0;
  int target = 0;
  int logicalDrive = -1;  // checks only
  uint64_t blocksDone = 0;
  int progress = 0;  // classic: per cent done
};

struct ScenarioController {
  uint16_t pciVendorId = 0x8086;
  uint16_t pciDeviceId = 0x24DF;
  uint16_t subsystemVendorId = 0x8086;
  uint16_t subsystemId = 0;
  std::array<uint8_t, 3> pci{0, 31, 2};  // bus, device, function
  std::vector<ScenarioDrive> drives;
  std::vector<ScenarioLogicalDrive> logicalDrives;
  std::vector<std::array<uint8_t, 16>> eventLog;  // oldest first
  std::vector<ScenarioOperation> operations;
  std::vector<uint8_t> settings;  // leading bytes of the settings block
};

struct ScenarioDriverInfo {
  uint16_t versionHigh = 0;
  uint16_t versionLow = 0;
  uint32_t features = 0;
};

struct ScenarioScsiDevice {
  std::string vendor;
  std::string model;
  std::string type;  // "CD-ROM", "Direct-Access", ...
};

struct Scenario {
  Generation generation = Generation::kMp133;
  Route route = Route::kCharDevice;
  std::array<uint32_t, 3> driverVersion{1, 5, 2};
  uint8_t ircdMajor = 3;
  uint8_t ircdMinor = 0;
  std::optional<ScenarioDriverInfo> driverInfo;
  bool badBlockLogs = false;
  uint16_t featureValue = 1;
  double speed = 1000000;  // blocks (512-byte sectors) per second
  int charMajor = 254;
  int scsiHost = 0;
  std::vector<ScenarioScsiDevice> scsiBefore;  // listed before the logical drives
  std::vector<std::string> mtab;               // extra lines of etc/mtab
  std::vector<ScenarioController> controllers;
  std::string classicNode = "/dev/QuorIDE/qb0";  // the one node that opens
  // MP: the pass-through request variants the driver's disks take.
  bool passThroughA = false;
  bool passThroughB = true;
};

Result<Scenario> ParseScenario(const std::string& jsonText);
Result<Scenario> LoadScenarioFile(const std::string& path);

}  // namespace orvik::sim
