// Following the drives: the adapter status, drive state changes, and the
// rescan that finds removed and inserted drives.
#include <vector>

#include "database/allocation_failure.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/shared/drive_hot_plug.h"
#include "driver/shared/drive_state_change.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Positions count channel * 2 + device, so two channels with two devices each give 0 to 3; channel
// 1, device 0 is position 2.
constexpr uint32_t kPositions = 4;

}  // namespace

int Mp133Backend::ReadAdapterStatus(command_wire::AdapterStatus* status, bool full) {
  ConfigDatabase* database = db();
  auto readOnce = [&]() -> int {
    CommandReply reply;
    if (channel_.Send(__LINE__, command_wire::DRVCMD_ADAPTER_STATUS, {}, &reply) != 0) return -1;
    std::optional<command_wire::AdapterStatus> s = command_wire::DecodeAdapterStatus(reply.payload);
    if (!s) return -1;
    *status = *s;
    if (!database) return 0;
    // A rebuild runs for every logical drive of the span it copies.
    auto activity = [&](const LogicalDriveRecord& ld) -> uint32_t* {
      if (ld.driverId < 0 || size_t(ld.driverId) >= status->activities.size()) return nullptr;
      return &status->activities[size_t(ld.driverId)];
    };
    for (SpanRecord& span : database->spanList) {
      bool rebuilding = false;
      for (LogicalDriveLink& l : span.logicalDrives) {
        uint32_t* a = activity(*l.logicalDrive);
        if (a && *a == command_wire::kActivityRebuild) rebuilding = true;
      }
      if (!rebuilding) continue;
      for (LogicalDriveLink& l : span.logicalDrives)
        if (uint32_t* a = activity(*l.logicalDrive)) *a = command_wire::kActivityRebuild;
    }
    return 0;
  };
  if (readOnce() != 0) return -1;
  if (!full) return 0;
  if ((status->flags & command_wire::kStatusFlagBadBlockLogsChanged) && database)
    for (PhysicalDriveRecord& drive : database->physicalDriveList) ReadBadBlockLog(drive);
  return readOnce();
}

DrivePoll Mp133Backend::PollPhysicalDriveStates() {
  DrivePoll out;
  ConfigDatabase* database = db();
  if (!database) return out.With(DriverResult::Failed());
  // Every presence is checked before any state changes, so a poll that
  // asks for a rescan leaves the states as they were.
  std::vector<std::pair<ControllerRecord*, command_wire::AdapterStatus>> statuses;
  if (ControllerRecord* addressed = AddressedController()) {
    ControllerRecord& controller = *addressed;
    command_wire::AdapterStatus status;
    if (ReadAdapterStatus(&status, true) != 0) return out.With(DriverResult::Failed());
    for (uint32_t p = 0; p < kPositions; ++p) shownEmpty_[p] = !status.DrivePresent(p);
    for (uint32_t p = 0; p < kPositions; ++p) {
      bool known = DriveAt(controller.number, p) != nullptr;
      if (status.DrivePresent(p) != known) {
        out.refresh = true;
        return out.With(DriverResult::Ok());
      }
    }
    statuses.emplace_back(&controller, status);
  }
  for (auto& [controller, status] : statuses) {
    for (uint32_t p = 0; p < kPositions; ++p) {
      PhysicalDriveRecord* drive = DriveAt(controller->number, p);
      if (!drive) continue;
      uint32_t state = status.driveStates[p];
      if (drive->state == state) continue;
      ReportDriveStateChange(log_, kMp133Module, context_.services.events, *database, *drive, p,
                             state);
      drive->state = state;
      out.changed.push_back(drive);
    }
  }
  return out.With(DriverResult::Ok());
}

bool Mp133Backend::ShownEmpty(const PhysicalDriveRecord& drive) const {
  const uint32_t p = DrivePositionCode(drive.channel, drive.device);
  return drive.controller && drive.controller == AddressedController() && p < shownEmpty_.size() &&
         shownEmpty_[p];
}

bool Mp133Backend::RescanPhysicalDrives() {
  bool removed = false;
  ConfigDatabase* database = db();
  if (!database) return removed;
  std::vector<PhysicalDriveRecord*> inserted;
  if (ControllerRecord* controller = AddressedController()) {
    // A failure ends the walk; what changed so far is still renumbered and
    // reported below.
    RescanController(*controller, &inserted, &removed);
  }
  if (exitRequested()) return removed;
  if (database->RebuildMembership() != 0) {
    OutOfMemory(kCreateDatabaseModule, __LINE__, kAllocationFailureExitStatus);
    return removed;
  }
  LinkMirrorPartners();
  database->NumberPhysicalDrives();
  // The events carry the numbers the drives have after the renumbering.
  for (PhysicalDriveRecord* drive : inserted)
    PostDriveInserted(context_.services.events, *database, *drive);
  return removed;
}

int Mp133Backend::RescanController(ControllerRecord& controller,
                                   std::vector<PhysicalDriveRecord*>* inserted, bool* removed) {
  ConfigDatabase& database = *db();
  if (BuildSpans(controller) != 0) return -1;
  mp133::DriveTable table;
  if (ReadDriveTable(&table) != 0) return -1;
  for (uint32_t i = 0; i < table.UsableCount(); ++i) {
    const mp133::DriveEntry& entry = table.entries[i];
    if (i < shownEmpty_.size()) shownEmpty_[i] = !entry.Present();
    PhysicalDriveRecord* drive = DriveAt(controller.number, i);
    if (!entry.Present() && drive) {
      ReportDriveRemoved(log_, kMp133Module, context_.services.events, database,
                         DescribeLeavingDrive(database, *drive, drive->state));
      database.RemovePhysicalDrive(drive);
      *removed = true;
    } else if (entry.Present() && !drive) {
      PhysicalDriveRecord* fresh = AddDriveFromEntry(controller, i, entry);
      if (!fresh) return -1;
      ReadDriveErrorLog(*fresh);
      LogDriveInserted(log_, kMp133Module, database, *fresh);
      inserted->push_back(fresh);
    }
  }
  return BuildSpans(controller);
}

}  // namespace orvik
