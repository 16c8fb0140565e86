// The backend of the first driver generation (DRIVER_KIND_LINUX): the
// database from the one configuration table and the spare table, state and
// error polls, the error-entry queue, rebuilds and consistency checks that
// the driver runs itself (seen through its status answer), and mount
// points. No threads of its own: every call runs on the caller's thread.
//
// Source module name in messages: "DriverAccessLinux".
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/backend_context.h"
#include "driver/classic/classic_transport.h"
#include "driver/driver_backend.h"
#include "driver/driver_handle.h"
#include "driver/driver_services.h"
#include "driver/shared/driver_link.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"

namespace orvik {

class ClassicBackend final : public DriverBackend {
 public:
  explicit ClassicBackend(const BackendContext& context);

  // The descriptor of the first node that opens, or -1.
  int Detect() override;
  // Nothing of its own runs; the facade closes the descriptor.
  DriverResult Shutdown() override { return DriverResult::Ok(); }
  DriverResult ProbeDriver() override;
  Reopened Reopen() override;

  DriverResult SetDriverOptions(const OptionsRecord& options) override;
  ControllerTypeRead GetControllerType() override;
  DriverResult GetDriverVersion(DriverVersion* out) override;
  DriverResult GetIrcdVersion(IrcdVersion* out) override;

  DriverResult ReadControllers() override;
  DriverResult ReadLogicalDrives() override;
  DriverResult ReadPhysicalDrives() override;

  DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override;
  ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord& drive) override;
  LogicalDriveRefresh RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build) override;
  DrivePoll PollPhysicalDriveStates() override;
  DriveScan CheckInsertedDrives() override;
  DriveScan CheckDriveChanges() override;

  StartResult StartConsistencyCheck(LogicalDriveRecord& ld) override;
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld) override;
  StartResult StartRebuild(LogicalDriveRecord& ld) override;
  StopResult StopRebuild(LogicalDriveRecord& ld) override;

  // The driver has no such commands.
  DriverResult FailDrive(PhysicalDriveRecord&) override { return DriverResult::Failed(); }
  DriverResult MakeHotSpare(PhysicalDriveRecord&) override { return DriverResult::Failed(); }
  DriverResult SendDriveCommand45(PhysicalDriveRecord&) override { return DriverResult::Failed(); }
  StartResult StartDriveRebuild(PhysicalDriveRecord&) override { return StartResult::kRefused; }
  // Nothing to send; the drive is left as it is.
  DriverResult SendDriveCommand44(PhysicalDriveRecord&) override { return DriverResult::Ok(); }

  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld) override;

  ClassicTransport& transport() { return transport_; }

 private:
  ConfigDatabase* db() const { return services_.database; }
  time_t Now() const { return time_t(env_.clock().WallSeconds()); }
  void Trace(uint32_t traceClass, const char* text) { log_.TraceMessage(traceClass, text); }
  void SetProgress(LogicalDriveRecord& ld, uint32_t progress);
  // Logs the allocation failure, asks the daemon to exit and returns -1.
  int OutOfMemory(int line);
  // Reads the error log into the record; `changed` when a kept log differs.
  int ReadErrorLogOf(PhysicalDriveRecord& drive, bool* changed);
  // A record for the entry, linked to its controller and in the drive list;
  // null when the controller is unknown (`status` -1) or memory ran out
  // (already reported, `status` -1).
  PhysicalDriveRecord* AddDrive(const classic::DriveEntry& entry, int* status);
  LogicalDriveRecord* AddSparePool();
  struct ScanResult {
    bool changed = false;
    bool created = false;  // a record was made: renumber
    int status = 0;        // -1 ends the scan
    std::vector<PhysicalDriveRecord*> inserted;
  };
  // Clients are told once the drives carry their new numbers.
  void PostInsertedEvents(const ScanResult& scan);
  void PostEvent(const OperationReport& report);
  void PostEvent(const DriveChangeReport& report);
  void PostEvent(const LogicalDriveStateReport& report);
  uint8_t ClientPositionCode(const PhysicalDriveRecord& drive) const;
  // One entry of a scan against `owner` (a logical drive or the pool): a
  // drive that left is removed, a new one created, the state taken over,
  // and with `relink` the drive linked at `memberIndex`. The drive, or null
  // when there is none (any more) or the scan must end.
  PhysicalDriveRecord* FollowEntry(const classic::DriveEntry& entry, LogicalDriveRecord& owner,
                                   bool relink, uint32_t memberIndex, ScanResult* scan);
  // The state change reports of a poll's status answer.
  void ReportStateChange(LogicalDriveRecord& ld, uint32_t before);
  // `wasRunning`: the status before (a start seen at build is taken over).
  void ReportOperationChange(LogicalDriveRecord& ld, const char* word, bool nowRunning,
                             uint32_t wasRunning, uint32_t errorsBefore);
  // The operation event of `ld` with the first pair it works on.
  void PostOperationEvent(LogicalDriveRecord& ld, bool rebuild, OperationPhase phase,
                          uint32_t errors = 0, bool takenOver = false);
  // One state poll of a table entry; true when the database lacks a drive
  // the table names (a rescan is needed).
  bool PollEntry(const classic::DriveEntry& entry, bool spare,
                 std::vector<PhysicalDriveRecord*>* drives);
  // Start or stop with the status checked and the reports of the table.
  int SendActivity(LogicalDriveRecord& ld, int32_t subCommand);
  bool Runs(LogicalDriveRecord& ld, int32_t statusCode);
  void AppendActivity(const LogicalDriveRecord& ld, uint8_t code);
  void LogStartText(LogicalDriveRecord& ld, char operation);

  Env& env_;
  MessageLog& log_;
  const DriverHandle& handle_;
  const DriverServices& services_;
  ClassicTransport transport_;
};

}  // namespace orvik
