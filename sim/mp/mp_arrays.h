// The MP driver's own state: the logical drives of controller 0 with their
// member slots. Drives themselves (presence, state, size, logs, SMART) stay
// in the World; the hot-spare and unassigned lists follow from them: a
// listed drive (present, not reported 15) in no member slot is a hot spare
// in state 13 and unassigned otherwise. A slot whose drive was removed keeps
// its position code and reads as absent; a drive inserted there later is a
// new, unassigned drive, and the slot stays absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/wire/mp133_transport.h"
#include "sim/mp133_commands.h"
#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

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
  CommandAnswer RunActivityCommand(World& world, const mp133::ReceivedCommand& cmd);

  void Advance(World&) override {}
  void DriveStateSet(World&, int, int) override {}
  void DriveRemoved(World&, int, int) override {}
  void DriveInserted(World& world, int c, int position) override;
  void MediaErrorsGrew(World&, int, int, uint32_t) override {}
  std::string DumpJson(const World& world) const override;
  std::optional<std::vector<PresentedDisk>> PresentedDisks(const World& world,
                                                           int c) const override;

 private:
  mp::DriveRecord Record(const World& world, int position) const;
  mp::DriveList List(const World& world, bool hotSpares) const;

  std::vector<MpLogicalDrive> drives_;  // by number
};

}  // namespace orvik::sim
