// The backend of the third driver generation (DRIVER_KIND_MP133): reads the
// controllers, logical drives (from the IRCD sector), spans and physical
// drives (from the drive table) into the database, follows drive states,
// insertions and removals, the logical drives' states and running
// operations, and carries the small read and write commands behind the
// facade. Every command goes through one CommandChannel.
//
// Source module name in messages: "DriverAccessMP133Linux".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "driver/backend_context.h"
#include "driver/driver_backend.h"
#include "driver/driver_handle.h"
#include "driver/mp133/mp133_drive_commands.h"
#include "driver/mp133/mp133_health.h"
#include "driver/mp133/mp133_initialization.h"
#include "driver/mp133/wire/mp133_activity.h"
#include "driver/mp133/wire/mp133_drive_table.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/operation_tuning.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/controller_event_log.h"
#include "driver/shared/operation_activity.h"
#include "driver/shared/operation_backend.h"
#include "driver/shared/operation_slots.h"
#include "driver/shared/wire/adapter_replies.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

inline constexpr const char* kMp133Module = "DriverAccessMP133Linux";
// The MP133 backend's status for running out of memory on a logical drive.
inline constexpr int kLogicalDriveAllocationExitStatus = 100;
inline constexpr int kInternalErrorSpans = 11;
// The driver's counts describe the running step (one drive pair) only.
//
// Percent done of the operation: `pairs` pairs are known, and with two of
// them the first covers 0 to 50 and the second 50 to 100. 100 for an empty
// step, -1 when more blocks are done than the step has.
int32_t OperationPercent(uint32_t blocksDone, uint32_t totalBlocks, size_t pairs, bool onFirstPair);
// Seconds left from the driver's time value (seconds the step has run):
// the rest of this step at its pace so far, and on the first of two pairs
// a whole step more. -1 when no estimate can be made (nothing done yet,
// counts past the total).
int32_t OperationSecondsRemaining(uint32_t blocksDone, uint32_t totalBlocks, uint32_t timeValue,
                                  size_t pairs, bool onFirstPair);

extern const OperationRules kMp133OperationRules;

class Mp133Backend final : public OperationBackend {
 public:
  explicit Mp133Backend(const BackendContext& context);
  // Stops and joins every worker still running.
  ~Mp133Backend() override;

  // ---- Facade operations ----
  void Connected() override;
  DriverCapabilities capabilities() const override;
  int Detect() override;
  DriverResult Shutdown() override;
  DriverResult ProbeDriver() override;
  Reopened Reopen() override;
  DriverResult SetDriverOptions(const OptionsRecord& options) override;
  ControllerTypeRead GetControllerType() override;
  DriverResult GetDriverVersion(DriverVersion* out) override;
  DriverResult GetIrcdVersion(IrcdVersion* out) override;
  DriverResult GetControllerFeatures(ControllerFeatures* out) override;
  std::optional<DriverInfo> GetDriverInfo() override;

  DriverResult ReadControllers() override;
  DriverResult ReadLogicalDrives() override;
  DriverResult ReadPhysicalDrives() override;

  DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override;
  ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord& drive) override;
  DriverResult ReadBadBlockLog(PhysicalDriveRecord& drive) override;
  DrivePoll PollPhysicalDriveStates() override;
  // The MP133 driver reports insertions through the rescan instead.
  DriveScan CheckInsertedDrives() override;
  DriveScan CheckDriveChanges() override;
  void BeginDriveRescan() override {}
  bool RescanPhysicalDrives() override;
  void EndDriveRescan() override {}

  bool CheckSmartStatus() override;
  bool SetSmartEnabled(bool on) override;

  // Background operations: see OperationBackend.
  DriverResult StartInitialization(LogicalDriveRecord& ld, bool full) override;
  StopResult StopInitialization(LogicalDriveRecord& ld) override;

  // Drive commands.
  DriverResult FailDrive(PhysicalDriveRecord& drive) override;
  DriverResult MakeHotSpare(PhysicalDriveRecord& drive) override;
  DriverResult RestoreFailedDrive(PhysicalDriveRecord& drive) override;
  DriverResult SendDriveCommand44(PhysicalDriveRecord& drive) override;
  DriverResult SendDriveCommand45(PhysicalDriveRecord& drive) override;
  DriverResult StartTimedDriveCommand(uint32_t driveId) override;
  DriverResult SendDriveCommand121(uint32_t value) override;

  DriverResult ReadEventLogStatus(bool force) override;
  DriverResult ClearEventLog() override;
  DriverResult ResetEventLog() override;
  void StartEventLogCollection() override;
  DriverResult GetEventLogInfo(EventLogInfo* info) override;
  DriverResult ReadEventLogEntry(uint32_t index, EventEntry* entry) override;

  DriverResult ReadConfigSector(ConfigSector* out) override;
  DriverResult WriteConfigSector(const ConfigSector& sector) override;
  DriverResult ReadControllerSettings(ControllerSettings* out) override;
  DriverResult WriteControllerSettings(const ControllerSettings& block) override;
  DriverResult SendDriverCommand(uint32_t selector, std::span<uint8_t> data) override;
  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld) override;

  // ---- Internal operations, shared with the backend's other parts ----
  // One status read (single form), or the full form: a read, the bad-block
  // logs when their flag is set, and a second read whose result counts.
  // Either way a rebuild seen on one logical drive of a span shows on every
  // logical drive of that span.
  int ReadAdapterStatus(command_wire::AdapterStatus* status, bool full);
  int ReadIrcdSector(mp133::IrcdSector* sector);
  int ReadDriveTable(mp133::DriveTable* table);
  int ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) override;
  int ReadOperationProgress(const LogicalDriveRecord& ld, mp133::ActivityProgress* progress);
  int BuildSpans(ControllerRecord& controller);
  void LinkMirrorPartners();

  CommandChannel& channel() { return channel_; }
  bool sbbmSupported() const { return sbbmSupported_.load(); }
  // Null until the daemon connected the services.
  ConfigDatabase* database() const { return db(); }
  const DriverServices& services() const;
  MessageLog& log() { return log_; }
  DaemonFlags& flags() { return flags_; }
  // The settings record, or the defaults without a settings store.
  OptionsRecord CurrentSettings() const;
  const OperationTuning& tuning() const { return tuning_; }

 private:
  // Null until the daemon connected the services.
  ConfigDatabase* db() const;
  // The controller the driver's drive, sector and status commands describe:
  // they carry no controller number, so they always answer for the first
  // adapter. Null without controllers.
  ControllerRecord* AddressedController() const;
  // Logs the allocation failure under `module`, asks the daemon to exit
  // with `status` and returns -1.
  int OutOfMemory(const char* module, int line, int status);
  void RequestExit(int status);
  // The collection starts only when the driver information block says the
  // controller keeps a log.
  void StartCollectionIfLogged();
  // A drive record from a drive-table entry, linked to its controller and
  // in the drive list; null when memory ran out (already reported).
  PhysicalDriveRecord* AddDriveFromEntry(ControllerRecord& controller, uint32_t index,
                                         const mp133::DriveEntry& entry);
  // The span the drives of a span entry already lie on, or null; -1 in
  // `status` when they lie on two different spans.
  SpanRecord* FindSpanOfDrives(const mp133::IrcdSpan& span, uint32_t driveCount, int* status);
  PhysicalDriveRecord* DriveAt(uint32_t controllerNumber, uint32_t position) const;
  // The last adapter status or drive table showed no drive at its position.
  bool ShownEmpty(const PhysicalDriveRecord& drive) const;
  // The rescan of one controller: spans, removed and inserted drives, spans
  // again. 0, or -1 at the first failure.
  int RescanController(ControllerRecord& controller, std::vector<PhysicalDriveRecord*>* inserted,
                       bool* removed);
  // A fatal condition already asked the daemon to end; nothing more is done.
  bool exitRequested() const { return exitRequested_.load(); }
  // Command 11. Source and target are client drive codes. Step type 3 with
  // id 0xFF finds the logical drive itself: the first on the source drive's
  // span that runs a rebuild; then it waits until that logical drive's
  // activity has ended. `held` is the caller's hold of the lock.
  DriverResult ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t stepType,
                               uint32_t source, uint32_t target, uint8_t id);
  DriverResult SendStart(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& o,
                         size_t pair) override;
  DriverResult SendStop(std::unique_lock<DatabaseMutex>& held, uint32_t activity, int32_t driverId,
                        uint32_t source, uint32_t target) override;
  StepState ReadStep(const WorkerOrders& o, size_t pair) override;
  std::optional<OperationEnd> ReadEnd(LogicalDriveRecord& ld, bool rebuild) override;
  uint8_t ListCode(uint32_t driverDrive) override;
  LogicalDriveRecord& RebuildOwner(LogicalDriveRecord& ld) override;
  std::vector<size_t> RebuildSlots(const LogicalDriveRecord& ld) override;
  void Trace(uint32_t traceClass, const std::string& text) { log_.TraceMessage(traceClass, text); }

  BackendContext context_;
  Env& env_;
  MessageLog& log_;
  DaemonFlags& flags_;
  const DriverHandle& handle_;
  CommandChannel channel_;
  const OperationTuning& tuning_;  // the facade's
  Mp133DriveCommands driveCommands_;
  // Made once the database is connected.
  std::unique_ptr<Mp133Initialization> initialization_;
  std::atomic<bool> sbbmSupported_{false};
  std::atomic<bool> exitRequested_{false};
  // Made once the database is connected.
  std::unique_ptr<Mp133Health> health_;
  // By position on the addressed controller, as the driver last showed it;
  // a record there is gone until the rescan drops it (database lock).
  std::array<bool, command_wire::kDrivesPerController> shownEmpty_{};
  std::unique_ptr<ControllerEventLog> eventLog_;
};

void FillDriveFromEntry(PhysicalDriveRecord& drive, const mp133::DriveEntry& entry);

}  // namespace orvik
