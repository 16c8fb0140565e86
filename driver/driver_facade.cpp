#include "driver/driver_facade.h"

#include <cerrno>

#include "driver/database_builder.h"
#include "driver/driver_generations.h"
#include "driver/shared/request_deadlines.h"

namespace orvik {
namespace {

// The collector reads the controller's log through the facade, whichever
// generation answers.
class FacadeEventSource final : public EventLogSource {
 public:
  explicit FacadeEventSource(DriverFacade& facade) : facade_(facade) {}
  DriverResult GetEventLogInfo(EventLogInfo* info) override {
    return facade_.GetEventLogInfo(info);
  }
  DriverResult ReadEventLogEntry(uint32_t index, EventEntry* entry) override {
    return facade_.ReadEventLogEntry(index, entry);
  }

 private:
  DriverFacade& facade_;
};

}  // namespace

DriverFacade::DriverFacade(Env& env, MessageLog& log, DaemonFlags& flags)
    : env_(env),
      log_(log),
      flags_(flags),
      eventSource_(std::make_unique<FacadeEventSource>(*this)),
      eventLogCollector_(std::make_unique<EventLogCollector>(eventLogCache_, *eventSource_)),
      context_{env_,   log_, flags_, handle_, link_, services_, driverInfo_, *eventLogCollector_,
               tuning_} {
  for (const DriverGeneration& g : DriverGenerations()) rows_.push_back({g.kind, g.make(context_)});
  if (DeadlineDriverDevice* d = env_.deadlines()) d->SetRule(DriverRequestDeadline);
}

// The collector's thread reads through the backends, so it ends first.
DriverFacade::~DriverFacade() { eventLogCollector_->Stop(); }

void DriverFacade::Connect(const DriverServices& services) {
  // Stored before the loop, so that a backend finds the services in place when Connected runs.
  services_ = services;
  for (Row& row : rows_) row.backend->Connected();
}

// The replaced backend is destroyed here, so a reference obtained earlier from backendOf no longer
// holds. A kind that has no row changes nothing, and the backend passed in is dropped.
void DriverFacade::SetBackend(int32_t kind, std::unique_ptr<DriverBackend> backend) {
  for (Row& row : rows_)
    if (row.kind == kind) row.backend = std::move(backend);
}

// Looks only at the kind and not at the handle, so it reaches a backend even while no driver is
// open.
DriverBackend& DriverFacade::backendOf(int32_t kind) {
  for (Row& row : rows_)
    if (row.kind == kind && row.backend) return *row.backend;
  return none_;
}

// A closed handle and a kind without a row both end at `none_`, so callers get a usable reference
// without a null check. `none_` is mutable because this const method hands it out as non-const.
DriverBackend& DriverFacade::Backend() const {
  if (!handle_.open()) return none_;
  const int32_t kind = handle_.kind.load();
  for (const Row& row : rows_)
    if (row.kind == kind && row.backend) return *row.backend;
  return none_;
}

DriverCapabilities DriverFacade::capabilities() const { return Backend().capabilities(); }

void DriverFacade::RunRefresh() {
  if (builder_) builder_->RefreshDatabase();
}

int32_t DriverFacade::DetectDriver() {
  for (Row& row : rows_) {
    if (!row.backend) continue;
    const int fd = row.backend->Detect();
    // The first generation that returns a descriptor wins, and the rows after it are not asked.
    if (fd == -1) continue;
    handle_.fd.store(fd);
    handle_.kind.store(row.kind);
    return row.kind;
  }
  handle_.fd.store(-1);
  return DRIVER_KIND_NONE;
}

DriverResult DriverFacade::CloseDriver() {
  if (!handle_.open()) return DriverResult::Failed();
  // Workers look records up under the database lock, so the caller must not
  // hold it here. A step the driver runs goes on without us; the next start
  // of the daemon takes it over.
  const DriverResult r = Backend().Shutdown();
  eventLogCollector_->Stop();
  env_.driver().Close(handle_.fd.load());
  handle_.kind.store(DRIVER_KIND_NONE);
  handle_.fd.store(-1);
  driverInfo_.Set(std::nullopt);
  return r;
}

DriverResult DriverFacade::ProbeDriver() {
  return handle_.open() ? Backend().ProbeDriver() : DriverResult::Failed(EBADF);
}

DriverResult DriverFacade::ReconnectDriver() {
  if (!handle_.open()) return DriverResult::Failed(EBADF);
  const Reopened reopened = Backend().Reopen();
  if (!reopened.result.ok()) return reopened.result;
  const int fd = reopened.fd;
  const int old = handle_.fd.load();
  handle_.fd.store(fd);
  // A simulator started anew may hand out the old number again.
  if (old >= 0 && old != fd) env_.driver().Close(old);
  return DriverResult::Ok();
}

DriverResult DriverFacade::SetDriverOptions(const OptionsRecord& options) {
  if (!handle_.open()) return DriverResult::Failed();
  const DriverResult r = Backend().SetDriverOptions(options);
  if (options.autoRebuild != 0) flags_.configRefreshed.store(true);
  return r;
}

ControllerTypeRead DriverFacade::GetControllerType() {
  ControllerTypeRead r = Backend().GetControllerType();
  if (!r.result.ok()) r.type = -1;
  return r;
}

DriverResult DriverFacade::GetDriverVersion(DriverVersion* out) {
  return Backend().GetDriverVersion(out);
}

DriverResult DriverFacade::GetIrcdVersion(IrcdVersion* out) {
  return Backend().GetIrcdVersion(out);
}

DriverResult DriverFacade::GetControllerFeatures(ControllerFeatures* out) {
  return Backend().GetControllerFeatures(out);
}

std::optional<DriverInfo> DriverFacade::GetDriverInfo() {
  std::optional<DriverInfo> info = Backend().GetDriverInfo();
  // A failed read stores none as well, so an older block does not outlive it and HasDriverInfo
  // turns false.
  driverInfo_.Set(info);
  return info;
}

std::optional<DriverInfo> DriverFacade::driverInfo() const { return driverInfo_.Get(); }

DriverResult DriverFacade::ReadControllers() { return Backend().ReadControllers(); }

DriverResult DriverFacade::ReadLogicalDrives() { return Backend().ReadLogicalDrives(); }

DriverResult DriverFacade::ReadPhysicalDrives() { return Backend().ReadPhysicalDrives(); }

DriverResult DriverFacade::GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) {
  drives->clear();
  return Backend().GetDrivesWithErrors(drives);
}

ErrorLogResult DriverFacade::ReadDriveErrorLog(PhysicalDriveRecord& drive) {
  return Backend().ReadDriveErrorLog(drive);
}

DriverResult DriverFacade::ReadBadBlockLog(PhysicalDriveRecord& drive) {
  return Backend().ReadBadBlockLog(drive);
}

LogicalDriveRefresh DriverFacade::RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build) {
  const LogicalDriveRefresh r = Backend().RefreshLogicalDriveState(ld, build);
  if (r.unclaimed == LogicalDriveRefresh::Unclaimed::kRebuild) StartRebuild(ld, 1);
  if (r.unclaimed == LogicalDriveRefresh::Unclaimed::kCheck) StartConsistencyCheck(ld);
  return r;
}

DrivePoll DriverFacade::PollPhysicalDriveStates() { return Backend().PollPhysicalDriveStates(); }

StartResult DriverFacade::StartConsistencyCheck(LogicalDriveRecord& ld) {
  DriverBackend& b = Backend();
  const StartResult r = b.StartConsistencyCheck(ld);
  if (r == StartResult::kStarted) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

StopResult DriverFacade::StopConsistencyCheck(LogicalDriveRecord& ld) {
  DriverBackend& b = Backend();
  const StopResult r = b.StopConsistencyCheck(ld);
  if (r.ok()) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

StartResult DriverFacade::StartRebuild(LogicalDriveRecord& ld, uint8_t origin) {
  DriverBackend& b = Backend();
  uint32_t stateBefore = ld.state;
  // Stored first: the backend and the start events see who started it.
  ld.operationOrigin = origin;
  const StartResult r = b.StartRebuild(ld);
  if (r != StartResult::kStarted) return r;
  flags_.configChanged.store(true);
  if (ld.rebuildRunning != 0 && stateBefore == kLogicalDriveDegraded && services_.database &&
      services_.database->HasSparePool())
    RunRefresh();
  flags_.pollNow.store(true);
  return r;
}

StartResult DriverFacade::StartDriveRebuild(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  // A drive leaving the spare pool changes the lists whatever its state.
  const bool fromSpares = drive.state == kDriveHotSpare ||
                          (drive.logicalDrive && drive.logicalDrive->kind == SPARE_POOL_KIND);
  const StartResult r = b.StartDriveRebuild(drive);
  if (r != StartResult::kStarted) return r;
  flags_.configChanged.store(true);
  if (fromSpares) RunRefresh();
  flags_.pollNow.store(true);
  return r;
}

StopResult DriverFacade::StopRebuild(LogicalDriveRecord& ld) {
  if (!handle_.open()) return {DriverResult::Failed()};
  const StopResult r = Backend().StopRebuild(ld);
  if (r.ok()) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
    stoppedRebuilds_.push_back(ld.number);
  }
  ld.operationOrigin = 0;
  return r;
}

DriverResult DriverFacade::CheckInsertedDrives() {
  const DriveScan r = Backend().CheckInsertedDrives();
  if (r.changed) flags_.configChanged.store(true);
  return r.result;
}

DriverResult DriverFacade::CheckDriveChanges() {
  const DriveScan r = Backend().CheckDriveChanges();
  if (r.changed) flags_.configChanged.store(true);
  return r.result;
}

void DriverFacade::BeginDriveRescan() { Backend().BeginDriveRescan(); }

void DriverFacade::RescanPhysicalDrives() {
  DriverBackend& b = Backend();
  if (b.RescanPhysicalDrives()) flags_.configChanged.store(true);
}

void DriverFacade::EndDriveRescan() { Backend().EndDriveRescan(); }

std::optional<std::string> DriverFacade::GetMountPoints(const LogicalDriveRecord& ld) {
  return Backend().GetMountPoints(ld);
}

DriverResult DriverFacade::FailDrive(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  const DriverResult r = b.FailDrive(drive);
  if (r.ok()) flags_.pollNow.store(true);
  return r;
}

DriverResult DriverFacade::MakeHotSpare(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  const DriverResult r = b.MakeHotSpare(drive);
  if (r.ok()) {
    flags_.configChanged.store(true);
    RunRefresh();
    flags_.pollNow.store(true);
  }
  return r;
}

DriverResult DriverFacade::RestoreFailedDrive(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  const DriverResult r = b.RestoreFailedDrive(drive);
  if (r.ok()) {
    flags_.configChanged.store(true);
    RunRefresh();
    flags_.pollNow.store(true);
  }
  return r;
}

DriverResult DriverFacade::SendDriveCommand45(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  const DriverResult r = b.SendDriveCommand45(drive);
  if (r.ok()) flags_.pollNow.store(true);
  return r;
}

DriverResult DriverFacade::SendDriveCommand44(PhysicalDriveRecord& drive) {
  DriverBackend& b = Backend();
  const DriverResult r = b.SendDriveCommand44(drive);
  if (r.ok()) flags_.pollNow.store(true);
  return r;
}

DriverResult DriverFacade::StartInitialization(LogicalDriveRecord& ld, bool full) {
  return Backend().StartInitialization(ld, full);
}

StopResult DriverFacade::StopInitialization(LogicalDriveRecord& ld) {
  DriverBackend& b = Backend();
  const StopResult r = b.StopInitialization(ld);
  if (r.ok()) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

DriverResult DriverFacade::StartTimedDriveCommand(uint32_t driveId) {
  return Backend().StartTimedDriveCommand(driveId);
}

DriverResult DriverFacade::SendDriveCommand121(uint32_t value) {
  DriverBackend& b = Backend();
  const DriverResult r = b.SendDriveCommand121(value);
  if (r.ok()) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

DriverResult DriverFacade::ReadEventLogStatus(bool force) {
  return Backend().ReadEventLogStatus(force);
}

DriverResult DriverFacade::ClearEventLog() { return Backend().ClearEventLog(); }

DriverResult DriverFacade::ResetEventLog() {
  DriverBackend& b = Backend();
  const DriverResult r = b.ResetEventLog();
  if (r.ok()) StartEventLogCollection();
  return r;
}

void DriverFacade::StartEventLogCollection() {
  DriverBackend& b = Backend();
  std::optional<DriverInfo> info = driverInfo();
  // Uses the block kept by the last GetDriverInfo and does not ask the driver, so that call has to
  // come first.
  if (!info || !info->HasEventLog()) return;
  b.StartEventLogCollection();
}

DriverResult DriverFacade::GetEventLogInfo(EventLogInfo* out) {
  return Backend().GetEventLogInfo(out);
}

DriverResult DriverFacade::ReadEventLogEntry(uint32_t index, EventEntry* out) {
  return Backend().ReadEventLogEntry(index, out);
}

bool DriverFacade::CheckSmartStatus() { return Backend().CheckSmartStatus(); }

bool DriverFacade::SetSmartEnabled(bool on) { return Backend().SetSmartEnabled(on); }

DriverResult DriverFacade::ReadConfigSector(ConfigSector* out) {
  return Backend().ReadConfigSector(out);
}

DriverResult DriverFacade::WriteConfigSector(const ConfigSector& sector) {
  return Backend().WriteConfigSector(sector);
}

DriverResult DriverFacade::ReadControllerSettings(ControllerSettings* out) {
  return Backend().ReadControllerSettings(out);
}

DriverResult DriverFacade::WriteControllerSettings(const ControllerSettings& block) {
  return Backend().WriteControllerSettings(block);
}

DriverResult DriverFacade::SendDriverCommand(uint32_t selector, std::span<uint8_t> data) {
  return Backend().SendDriverCommand(selector, data);
}

}  // namespace orvik
