// The MP driver's own state: the logical drives of controller 0 with their
// member slots. Drives themselves (presence, state, size, logs, SMART) stay
// in the World; the hot-spare and unassigned lists follow from them: a
// listed drive (present, not reported 15) in no member slot is a hot spare
// in state 13 and unassigned otherwise. A slot whose drive was removed keeps
// its position code and reads as absent; a drive inserted there later is a
// new, unassigned drive, and the slot stays absent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/shared/wire/command_transport.h"
#include "sim/mp133/mp133_commands.h"
#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

inline bool InSyncState(uint32_t state) { return state == kDriveOnline || state == kDriveCritical; }

// The controller the MP driver's commands describe.
inline constexpr int kMpController = 0;

struct MpSlot {
  int position = 0;
  bool lost = false;  // its drive was removed: whatever comes there is new
};

struct MpLogicalDrive {
  int number = 0;
  int kind = 0;  // 1 RAID 0, 2 RAID 1, 3 RAID 10, 4 span
  uint32_t stripeKiB = 0;
  uint64_t sizeKiB = 0;
  uint32_t driverValue = 0;
  std::vector<MpSlot> slots;  // mirrored kinds: slots 2k and 2k + 1 are a pair
  std::vector<std::string> mounts;

  bool Mirrored() const { return kind == 2 || kind == 3; }
};

// One drive-pair step of a background operation (command 8).
struct MpStep {
  uint32_t operation = 0;  // 0 rebuild, 1 check, 2 rebuild of an optimal logical drive
  int logicalDrive = 0;    // number
  int source = 0;          // position codes
  int target = 0;
  double pairBlocks = 0;  // what the step copies or compares
  double blocksDone = 0;
  uint32_t errors = 0;
  uint32_t mismatches = 0;  // what a check finds by its end
  double started = 0;
  double lastAdvance = 0;

  uint32_t Activity() const;
  bool Involves(int position) const { return source == position || target == position; }
};

class MpArrays final : public GenerationState {
 public:
  static Result<std::unique_ptr<MpArrays>> FromScenario(const World& world);

  mp::Configuration Configuration(const World& world) const;
  mp::DriveList HotSpares(const World& world) const;
  mp::DriveList Unassigned(const World& world) const;
  mp::StatusBlock StatusBlock(const World& world) const;
  uint32_t LogicalDriveState(const World& world, const MpLogicalDrive& ld) const;

  // A drive the driver lists: present and not reported 15.
  static bool Listed(const World& world, int position);
  // The slot's drive when it is there for its logical drive.
  static bool SlotPresent(const World& world, const MpSlot& slot);
  // The logical drive whose slots name `position` (absent or not), or nullptr.
  const MpLogicalDrive* Holding(int position) const;
  // Listed drives in the daemon's numbering (by channel, then device).
  std::vector<int> NumberedPositions(const World& world) const;

  const std::vector<MpLogicalDrive>& logicalDrives() const { return drives_; }
  const MpLogicalDrive* Find(int number) const;

  // Commands 8, 9 and 10.
  CommandAnswer RunActivityCommand(World& world, const command_wire::ReceivedCommand& cmd);
  // A step as command 8 starts it: 0 or the errno; `why` says what refused it.
  int StartStep(World& world, uint32_t operation, int source, int target,
                std::string* why = nullptr);
  // The scenario's running operations.
  Status StartScenarioOperations(World& world);
  const std::vector<MpStep>& steps() const { return steps_; }

  void Advance(World& world) override;
  void DriveStateSet(World& world, int c, int position) override;
  void DriveRemoved(World& world, int c, int position) override;
  void DriveInserted(World& world, int c, int position) override;
  void MediaErrorsGrew(World& world, int c, int position, uint32_t added) override;
  Status StartDriverOperation(World& world, int c, int logicalDrive, StepKind kind, int source,
                              int target) override;
  std::string DumpJson(const World& world) const override;
  std::optional<std::vector<PresentedDisk>> PresentedDisks(const World& world,
                                                           int c) const override;

 private:
  mp::DriveRecord Record(const World& world, int position) const;
  mp::DriveList List(const World& world, bool hotSpares) const;
  MpLogicalDrive* FindMutable(int number);
  bool InSync(const World& world, const MpSlot& slot) const;
  const MpStep* StepOf(int number) const;
  void EndStep(World& world, size_t index, uint32_t result);
  void AbortStepsOn(World& world, int position);

  std::vector<MpLogicalDrive> drives_;  // by number
  std::vector<MpStep> steps_;
  // What command 10 reports for a logical drive until its next step starts.
  std::map<int, mp::ActivityResult> lastResults_;
};

}  // namespace orvik::sim
