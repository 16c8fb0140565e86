// Every request the daemon makes of the RAID driver passes through the
// facade. It owns the driver handle (generation and descriptor) and the
// driver information block, checks that a driver is open, hands each call
// to the backend of the detected generation and adds the flag effects the
// callers rely on (configChanged, pollNow, configRefreshed,
// operationOrigin).
//
// The generations are tried in the order of DriverGenerations(). No driver
// open: the plain DriverBackend stands in, so every operation answers not
// done (false, none, or nothing) without touching a flag. A backend without the
// operation answers the same way.
//
// Thread safety: no lock of its own. The handle changes only in
// DetectDriver (before other threads exist), ReconnectDriver (under the
// database lock) and CloseDriver (at exit).
// Callers hold the database lock around calls that take records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/daemon_flags.h"
#include "driver/backend_context.h"
#include "driver/driver_backend.h"
#include "driver/driver_handle.h"
#include "driver/driver_info_slot.h"
#include "driver/driver_services.h"
#include "driver/shared/driver_link.h"
#include "driver/shared/event_log_cache.h"
#include "driver/shared/event_log_collector.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

class DatabaseBuilder;

class DriverFacade final {
 public:
  DriverFacade(Env& env, MessageLog& log, DaemonFlags& flags);
  ~DriverFacade();
  DriverFacade(const DriverFacade&) = delete;
  DriverFacade& operator=(const DriverFacade&) = delete;

  // Wiring, before any thread but the caller's exists.
  void Connect(const DriverServices& services);
  // The builder that refreshes the database after operations that change
  // which drives are spares.
  void SetDatabaseBuilder(DatabaseBuilder* builder) { builder_ = builder; }
  // Replaces the backend of a generation's row (tests).
  void SetBackend(int32_t kind, std::unique_ptr<DriverBackend> backend);
  // The backend of a generation's row, or the stand-in for a kind without
  // one (tests, and code that drives a generation directly).
  DriverBackend& backendOf(int32_t kind);
  // What the open generation has; nothing with no driver open.
  DriverCapabilities capabilities() const;
  const DriverServices& services() const { return services_; }
  MessageLog& log() { return log_; }

  // Tries each generation in turn; the kind found, or 0.
  int32_t DetectDriver();
  int32_t GetDriverKind() const { return handle_.kind.load(); }
  // The backend's shutdown (it stops the backend's own threads and waits
  // for them, so call it without the database lock held), then the
  // descriptor is closed and the information block freed. Not done at once when no driver is open.
  // A step the driver runs is left running; the next start takes it over.
  DriverResult CloseDriver();

  // Every command's outcome, counted by the backends' channels.
  DriverLink& link() { return link_; }
  const DriverLink& link() const { return link_; }
  // Whether the open descriptor still reaches the driver (EBADF with none
  // open).
  DriverResult ProbeDriver();
  // The detection route of the open generation once more: done with the
  // handle on a fresh descriptor that answers, else why not, and the handle
  // as it was. Call with the database lock held, so that no
  // worker sends a command while the descriptor changes.
  DriverResult ReconnectDriver();

  // Sets configRefreshed afterwards when autoRebuild is non-zero, whatever
  // the result.
  DriverResult SetDriverOptions(const OptionsRecord& options);
  // The type the controller reports (-1 with the failure when it cannot be
  // read).
  ControllerTypeRead GetControllerType();
  DriverResult GetDriverVersion(DriverVersion* out);
  DriverResult GetIrcdVersion(IrcdVersion* out);
  // Done also when the driver fails.
  DriverResult GetControllerFeatures(ControllerFeatures* out);
  // Reads the block; keeps and returns a copy, or none.
  std::optional<DriverInfo> GetDriverInfo();
  // The block kept by the last GetDriverInfo, if any.
  std::optional<DriverInfo> driverInfo() const;
  bool HasDriverInfo() const { return driverInfo().has_value(); }

  DriverResult ReadControllers();
  DriverResult ReadLogicalDrives();
  DriverResult ReadPhysicalDrives();

  DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives);
  ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord& drive);
  DriverResult ReadBadBlockLog(PhysicalDriveRecord& drive);
  // A poll cycle's refresh takes over an operation nobody started here, as
  // an automatic start.
  LogicalDriveRefresh RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build);
  // `refresh` is cleared first.
  DrivePoll PollPhysicalDriveStates();

  // Starts and stops of background operations, initializations included:
  // the caller holds the database lock, and a backend with worker threads
  // releases it while it waits for its worker (a start until the first step is
  // under way, a stop until the worker has ended).
  StartResult StartConsistencyCheck(LogicalDriveRecord& ld);
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld);
  // origin 1: started automatically, 0: by a client.
  StartResult StartRebuild(LogicalDriveRecord& ld, uint8_t origin);
  StartResult StartDriveRebuild(PhysicalDriveRecord& drive);
  StopResult StopRebuild(LogicalDriveRecord& ld);
  // The logical drives whose rebuild was stopped since the last call: the
  // automatic rebuild leaves them until their drives change.
  std::vector<uint32_t> TakeStoppedRebuilds() { return std::exchange(stoppedRebuilds_, {}); }

  DriverResult CheckInsertedDrives();
  DriverResult CheckDriveChanges();
  void BeginDriveRescan();
  void RescanPhysicalDrives();
  void EndDriveRescan();

  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld);

  DriverResult FailDrive(PhysicalDriveRecord& drive);
  DriverResult MakeHotSpare(PhysicalDriveRecord& drive);
  DriverResult RestoreFailedDrive(PhysicalDriveRecord& drive);
  DriverResult SendDriveCommand45(PhysicalDriveRecord& drive);
  DriverResult SendDriveCommand44(PhysicalDriveRecord& drive);
  DriverResult StartInitialization(LogicalDriveRecord& ld, bool full);
  StopResult StopInitialization(LogicalDriveRecord& ld);
  // Command 115; the backend sends 116 for the same id 30 seconds later, or
  // at once when the driver is closed.
  DriverResult StartTimedDriveCommand(uint32_t driveId);
  DriverResult SendDriveCommand121(uint32_t value);

  DriverResult ReadEventLogStatus(bool force);
  DriverResult ClearEventLog();
  DriverResult ResetEventLog();
  // Only with a driver open and an information block whose feature bit 0
  // is set.
  void StartEventLogCollection();
  DriverResult GetEventLogInfo(EventLogInfo* out);
  DriverResult ReadEventLogEntry(uint32_t index, EventEntry* out);

  bool CheckSmartStatus();
  bool SetSmartEnabled(bool on);

  DriverResult ReadConfigSector(ConfigSector* out);
  DriverResult WriteConfigSector(const ConfigSector& sector);
  DriverResult ReadControllerSettings(ControllerSettings* out);
  DriverResult WriteControllerSettings(const ControllerSettings& block);
  DriverResult SendDriverCommand(uint32_t selector, std::span<uint8_t> data);

  // The controller event log as collected: clients read the cache, the
  // backends start and stop the collector (it reads through this facade).
  EventLogCache& eventLogCache() { return eventLogCache_; }
  EventLogCollector& eventLogCollector() { return *eventLogCollector_; }

  DriverHandle& handle() { return handle_; }
  // Tests shorten the operations' waits; before any operation starts.
  void SetOperationTuning(const OperationTuning& tuning) { tuning_ = tuning; }
  const OperationTuning& operationTuning() const { return tuning_; }

 private:
  struct Row {
    int32_t kind;
    std::unique_ptr<DriverBackend> backend;
  };

  // The backend of the open driver, or the stand-in.
  DriverBackend& Backend() const;
  void RunRefresh();

  Env& env_;
  MessageLog& log_;
  DaemonFlags& flags_;
  DriverServices services_;
  DatabaseBuilder* builder_ = nullptr;
  DriverHandle handle_;
  DriverLink link_;
  DriverInfoSlot driverInfo_;
  EventLogCache eventLogCache_;
  std::unique_ptr<EventLogSource> eventSource_;
  std::unique_ptr<EventLogCollector> eventLogCollector_;
  OperationTuning tuning_;
  // Everything a backend is given refers to the members above.
  BackendContext context_;
  mutable DriverBackend none_;
  std::vector<Row> rows_;
  std::vector<uint32_t> stoppedRebuilds_;  // main thread, like every facade call
};

}  // namespace orvik
