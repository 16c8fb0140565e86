// The simulated installation: controllers, drives, the IRCD sector that
// defines the logical drives, the settings block, logs and the background
// operations. World is not thread-safe; the Simulator serializes all access.
//
// Logical drives are never stored apart from the IRCD sector: every view of
// them is decoded from the sector, so a written sector changes them exactly
// as the driver would after a configuration write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/mp133/wire/mp133_activity.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/wire/driver_options.h"
#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/status.h"

namespace orvik::sim {

inline constexpr int kPositions = 4;
inline constexpr int kLogicalDriveSlots = 8;

// Drive state codes.
inline constexpr uint32_t kDriveOnline = 0;
inline constexpr uint32_t kDriveCritical = 1;
inline constexpr uint32_t kDriveFailed = 2;
inline constexpr uint32_t kDriveHotSpare = 13;
inline constexpr uint32_t kDriveRebuilding = 14;
inline constexpr uint32_t kDriveOffline = 15;
inline constexpr uint32_t kDriveReady = 255;

// Logical-drive state codes.
inline constexpr uint32_t kLdOptimal = 0;
inline constexpr uint32_t kLdCritical = 1;
inline constexpr uint32_t kLdDegraded = 2;
inline constexpr uint32_t kLdOffline = 3;

// Media errors a drive's error log holds entries for (the rest only count).
inline constexpr size_t kErrorLogEntries = 38;

struct SimDrive {
  int position = 0;
  uint64_t sizeKiB = 0;
  std::string model, serial, firmware;
  uint32_t state = kDriveReady;
  uint32_t transferMode = 14;
  uint32_t mediaErrors = 0;
  bool newErrors = false;          // the adapter status word at 50 + 4p
  std::vector<double> errorTimes;  // when each logged media error arrived
  size_t reportedErrors = 0;       // entries already read once through command 4
  bool smartThreshold = false;
  bool smartEnabled = true;
  bool smartSupported = true;
  std::vector<uint32_t> badBlocks;
  bool badBlocksChanged = false;
};

// One logical drive as the IRCD sector describes it.
struct LogicalDriveView {
  int number = 0;
  int kind = 0;  // 1 RAID 0, 2 RAID 1, 3 RAID 10
  int drivesPerSpan = 0;
  int spanCount = 0;
  std::vector<std::vector<int>> spans;    // position codes per span
  std::array<uint32_t, 2> spanSectors{};  // one drive's share per span
  std::array<uint32_t, 2> starts{};
  uint32_t stripeKiB = 0;
  uint64_t sizeKiB = 0;
  bool Mirrored() const { return kind == 2 || kind == 3; }
  bool Uses(int position) const;
};

// One drive-pair step of a background operation.
struct Step {
  uint32_t type = 0;  // command 11 step type: 0 rebuild, 1 check, 2 rebuild of an optimal LD
  int source = 0;
  int target = 0;
  std::vector<int> logicalDrives;  // driver ids the step works for
  double totalBlocks = 0;
  double blocksDone = 0;
  uint32_t errors = 0;
  uint32_t mismatchesToFind = 0;
  double started = 0;
  double lastAdvance = 0;

  uint8_t Activity() const;
  bool Involves(int position) const { return source == position || target == position; }
};

struct SimController {
  uint16_t pciVendorId = 0;
  uint16_t pciDeviceId = 0;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemId = 0;
  std::array<uint8_t, 3> pci{};
  std::array<std::optional<SimDrive>, kPositions> drives;
  mp133::SectorBytes ircd{};
  mp133::SettingsBlock settings{};
  std::vector<std::array<uint8_t, 16>> eventLog;
  bool newEvents = false;
  std::vector<Step> steps;  // running
  // What command 10 reports for a logical drive once its step has ended.
  std::array<std::optional<mp133::ActivityProgress>, kLogicalDriveSlots> lastProgress;
  std::array<uint32_t, kLogicalDriveSlots> pendingMismatches{};
  std::array<std::vector<std::string>, kLogicalDriveSlots> mounts;

  // 0 parallel ATA, 1 serial ATA, by the PCI device id as the daemon decides it.
  int BusType() const;
};

// A logical drive as the driver presents it to the kernel: one SCSI disk.
struct PresentedDisk {
  int number = 0;
  int kind = 0;  // 1 RAID 0, 2 RAID 1, 3 RAID 10, 4 span
  uint64_t sizeKiB = 0;
  std::vector<std::string> mounts;
};

class World;

// What a generation keeps beyond the generic drives (the classic driver's
// tables, say). The world tells it of every change made to the drives from
// outside, after the change.
class GenerationState {
 public:
  virtual ~GenerationState() = default;
  // Brings its background operations up to the clock.
  virtual void Advance(World& world) = 0;
  virtual void DriveStateSet(World& world, int c, int position) = 0;
  virtual void DriveRemoved(World& world, int c, int position) = 0;
  virtual void DriveInserted(World& world, int c, int position) = 0;
  virtual void MediaErrorsGrew(World& world, int c, int position, uint32_t added) = 0;
  // Its part of the dump, as a JSON text.
  virtual std::string DumpJson(const World& world) const = 0;
  // Starts a background operation as the driver itself would (control
  // command driver-operation); `logicalDrive` -1: the source's.
  virtual Status StartDriverOperation(World&, int /*c*/, int /*logicalDrive*/, StepKind /*kind*/,
                                      int /*source*/, int /*target*/) {
    return Status::Error("this driver generation starts no operations of its own");
  }
  // The disks of controller `c` when the generation keeps its logical
  // drives itself; nullopt: the IRCD sector's.
  virtual std::optional<std::vector<PresentedDisk>> PresentedDisks(const World&, int) const {
    return std::nullopt;
  }
};

struct RequestCounters {
  std::map<uint32_t, uint64_t> perCode;  // command codes; the classic driver: ioctl codes
  uint64_t malformed = 0;
  uint64_t refused = 0;      // well-formed, answered as a failed ioctl
  uint64_t wrongDevice = 0;  // a request form the opened device does not take
  uint64_t injected = 0;     // failed by fail-requests
  uint64_t opens = 0;
  uint64_t closes = 0;
};

class World {
 public:
  World(const Scenario& scenario, const Clock& clock);
  // Starts the operations the scenario names as already running.
  Status StartScenarioOperations();

  const Scenario& scenario() const { return scenario_; }
  const Clock& clock() const { return clock_; }
  std::vector<SimController>& controllers() { return controllers_; }
  const std::vector<SimController>& controllers() const { return controllers_; }
  SimController* controller(int c);
  SimDrive* drive(int c, int position);

  // Decoded from the controller's IRCD sector; empty while the sector's
  // header is not valid.
  std::vector<LogicalDriveView> LogicalDrives(int c) const;
  std::optional<LogicalDriveView> FindLogicalDrive(int c, int number) const;
  // The logical drives of controller `c` that appear as SCSI disks.
  std::vector<PresentedDisk> PresentedDisks(int c) const;
  uint32_t LogicalDriveState(int c, const LogicalDriveView& ld) const;
  uint8_t Activity(int c, int number) const;
  // The sector as a read answers it: byte 3 of each entry in use carries the
  // logical drive's current state.
  mp133::SectorBytes SectorForRead(int c) const;
  // Stores a written sector and applies its drive table. Calls the layout
  // listener before it returns.
  void WriteSector(int c, const mp133::SectorBytes& sector);

  // Drives in the daemon's order (sort key by the first controller's bus
  // type), which gives the numbers the SMART command uses.
  std::vector<std::pair<int, int>> NumberedDrives() const;

  // Background operations (command 11 and the scenario's running ones).
  Status StartStep(int c, uint32_t type, int source, int target, uint8_t ldId,
                   double blocksDone = 0);
  Status StopStep(int c, int source, int target, uint8_t ldId);
  mp133::ActivityProgress Progress(int c, int number) const;
  // Brings every running step up to the clock.
  void Advance();
  double speed() const { return speed_; }
  void SetSpeed(double blocksPerSecond);

  // Changes from the outside (control commands and drive commands).
  Status SetDriveState(int c, int position, uint32_t state);
  Status RemoveDrive(int c, int position);
  Status InsertDrive(int c, int position, uint64_t sizeKiB, uint32_t state);
  Status SetMediaErrors(int c, int position, uint32_t count);
  Status SetSmart(int c, int position, bool threshold);
  Status SetBadBlocks(int c, int position, std::vector<uint32_t> sectors);
  Status AppendEvent(int c, const std::array<uint8_t, 16>& entry);
  Status MakeHotSpare(int c, int position);
  Status RestoreDrive(int c, int position);

  command_wire::DriverOptions& options() { return options_; }
  const command_wire::DriverOptions& options() const { return options_; }
  bool optionsSet() const { return optionsSet_; }
  void SetOptions(const command_wire::DriverOptions& o) {
    options_ = o;
    optionsSet_ = true;
  }
  std::map<uint32_t, uint32_t>& timedCommands() { return timed_; }
  const std::map<uint32_t, uint32_t>& timedCommands() const { return timed_; }
  uint32_t lastCommand121() const { return last121_; }
  void SetLastCommand121(uint32_t v) { last121_ = v; }

  RequestCounters& counters() { return counters_; }
  const RequestCounters& counters() const { return counters_; }
  // fail-requests: the next `count` requests with `code` (0: any) fail.
  void InjectFailures(uint32_t code, uint32_t count);
  // True when this request is to fail; uses up one injected failure.
  bool TakeInjectedFailure(uint32_t code);
  const std::map<uint32_t, uint32_t>& pendingFailures() const { return failures_; }

  // A generation's own state; the world owns it once set.
  void SetGenerationState(std::unique_ptr<GenerationState> state) {
    generationState_ = std::move(state);
  }
  GenerationState* generationState() const { return generationState_.get(); }
  // 0 parallel ATA, 1 serial ATA, as the daemon will take the controller.
  int BusType(int c) const;

  // Told after every change of the logical drives' layout (a written
  // sector, a spare taking over a member), so the disks can be relisted.
  void SetLayoutListener(std::function<void()> listener) { layoutListener_ = std::move(listener); }

 private:
  bool InSync(int c, int position) const;
  const Step* StepOn(int c, int position) const;
  void EndStep(int c, size_t index, uint32_t completion);
  void EndStepsUsing(int c, int position);
  Status CheckDrive(int c, int position) const;
  void NotifyLayout();

  Scenario scenario_;
  const Clock& clock_;
  std::vector<SimController> controllers_;
  double speed_ = 0;
  command_wire::DriverOptions options_;
  bool optionsSet_ = false;
  std::map<uint32_t, uint32_t> timed_;  // id -> 1 while a timed command runs
  uint32_t last121_ = 0;
  int inserted_ = 0;
  RequestCounters counters_;
  std::map<uint32_t, uint32_t> failures_;
  std::function<void()> layoutListener_;
  std::unique_ptr<GenerationState> generationState_;
};

}  // namespace orvik::sim
