// The classic driver's own state: one configuration table of logical
// drives for all controllers, whose slots may name drives of any
// controller, the spare table, the rebuilds and consistency checks the
// driver runs itself (progress in per cent), and the queue of error
// entries. Drives themselves (presence, state, size, logs) stay in the
// World; a slot or spare entry whose drive has left keeps its place with
// the drive marked absent.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/classic/wire/classic_activity.h"
#include "driver/classic/wire/classic_config_table.h"
#include "driver/classic/wire/classic_error_entry.h"
#include "driver/classic/wire/classic_spare_table.h"
#include "sim/scenario.h"
#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

using ClassicMember = ScenarioMember;

struct ClassicLogicalDrive {
  int id = 0;
  int kind = 0;  // 1 RAID 0, 2 RAID 1, 3 RAID 10
  uint32_t stripeKiB = 0;
  uint64_t sizeKiB = 0;
  uint32_t driverValue = 0;
  std::vector<std::optional<ClassicMember>> slots;  // pairs 2k, 2k+1 mirror each other
  std::vector<std::string> mounts;

  bool Mirrored() const { return kind == 2 || kind == 3; }
  // What each member holds.
  uint64_t ShareKiB() const;
  std::optional<size_t> SlotOf(const ClassicMember& m) const;
};

struct ClassicOperation {
  bool check = false;
  int logicalDrive = 0;   // id
  size_t targetSlot = 0;  // rebuilds
  double totalBlocks = 0;
  double blocksDone = 0;
  uint32_t errors = 0;
  double lastAdvance = 0;
  int Progress() const;  // per cent, 0 to 100
};

class ClassicArrays final : public GenerationState {
 public:
  static Result<std::unique_ptr<ClassicArrays>> FromScenario(World& world);

  classic::ConfigTable ConfigTable(const World& world) const;
  classic::SpareTable SpareTable(const World& world) const;
  // The next drive whose error log grew, or nullopt when none is left.
  std::optional<classic::ErrorEntry> TakeErrorEntry(const World& world);
  // The member at `slot` of logical drive `id`, or nullopt.
  std::optional<ClassicMember> MemberAt(int id, int slot) const;

  // IOC_SEND_ACTIVITY. The starts and stops answer 0 or an errno; the
  // status query fills `block`, or answers EINVAL for an unknown id.
  int StartRebuild(World& world, int id);
  int StartCheck(World& world, int id);
  int Stop(World& world, int id, bool check);
  int QueryStatus(const World& world, classic::ActivityBlock& block) const;
  int32_t LogicalDriveState(const World& world, const ClassicLogicalDrive& ld) const;

  const std::vector<ClassicLogicalDrive>& logicalDrives() const { return drives_; }

  void Advance(World& world) override;
  void DriveStateSet(World& world, int c, int position) override;
  void DriveRemoved(World& world, int c, int position) override;
  void DriveInserted(World& world, int c, int position) override;
  void MediaErrorsGrew(World& world, int c, int position, uint32_t added) override;
  std::string DumpJson(const World& world) const override;

 private:
  ClassicLogicalDrive* Find(int id);
  const ClassicLogicalDrive* Find(int id) const;
  const ClassicOperation* OperationOn(int id) const;
  // The logical drive whose slots name `m`, or nullptr.
  ClassicLogicalDrive* Holding(const ClassicMember& m);
  bool InSync(const World& world, const std::optional<ClassicMember>& m) const;
  classic::DriveEntry Entry(const World& world, const ClassicMember& m) const;
  void EndOperationsOn(int id);
  int Rebuild(World& world, ClassicLogicalDrive& ld, bool inPlaceAllowed);

  std::vector<ClassicLogicalDrive> drives_;  // by id
  std::vector<ClassicMember> spares_;        // spare table order
  std::vector<ClassicOperation> operations_;
  std::deque<ClassicMember> errorQueue_;
  // Drives put into a removed member's slot: the rebuild may go onto them.
  std::vector<ClassicMember> inserted_;
};

}  // namespace orvik::sim
