#include "driver/driver_facade.h"

#include <cerrno>

#include "driver/classic/classic_backend.h"
#include "driver/classic_device.h"
#include "driver/mp133_backend.h"

namespace orvik {
namespace {

// The collector reads the controller's log through the facade, whichever
// generation answers.
class FacadeEventSource final : public EventLogSource {
 public:
  explicit FacadeEventSource(DriverFacade& facade) : facade_(facade) {}
  int GetEventLogInfo(mp133::EventLogInfo* info) override { return facade_.GetEventLogInfo(info); }
  int ReadEventLogEntry(uint32_t index, mp133::EventEntry* entry) override {
    return facade_.ReadEventLogEntry(index, entry);
  }

 private:
  DriverFacade& facade_;
};

}  // namespace

DriverFacade::DriverFacade(Env& env, MessageLog& log, DaemonFlags& flags)
    : env_(env), log_(log), flags_(flags) {
  classic_ = std::make_unique<ClassicBackend>(env_, log_, handle_, link_, services_);
  mp133_ = std::make_unique<Mp133Backend>(*this, env_, log_, flags_, handle_);
  eventSource_ = std::make_unique<FacadeEventSource>(*this);
  eventLogCollector_ = std::make_unique<EventLogCollector>(eventLogCache_, *eventSource_);
}

DriverFacade::~DriverFacade() { eventLogCollector_->Stop(); }

void DriverFacade::Connect(const DriverServices& services) {
  services_ = services;
  mp133_->Connected();
}

void DriverFacade::SetBackend(int32_t kind, std::unique_ptr<DriverBackend> backend) {
  if (kind == DRIVER_KIND_LINUX) classic_ = std::move(backend);
  if (kind == DRIVER_KIND_MP) mp_ = std::move(backend);
}

Mp133Backend& DriverFacade::mp133() { return *mp133_; }

DriverBackend* DriverFacade::Backend() const {
  if (!handle_.open()) return nullptr;
  switch (handle_.kind.load()) {
    case DRIVER_KIND_LINUX:
      return classic_.get();
    case DRIVER_KIND_MP:
      return mp_.get();
    case DRIVER_KIND_MP133:
      return mp133_.get();
    default:
      return nullptr;
  }
}

void DriverFacade::RunRefresh() {
  if (refresher_) refresher_->RefreshDatabase();
}

int32_t DriverFacade::DetectDriver() {
  handle_.fd.store(classic_ ? classic_->DetectDriver() : OpenClassicDriver(env_.driver()));
  if (handle_.open()) {
    handle_.kind.store(DRIVER_KIND_LINUX);
    return DRIVER_KIND_LINUX;
  }
  if (mp133_->DetectDriver() != -1) {
    handle_.kind.store(DRIVER_KIND_MP133);
    return DRIVER_KIND_MP133;
  }
  if (mp_ && mp_->DetectDriver() != -1) {
    handle_.kind.store(DRIVER_KIND_MP);
    return DRIVER_KIND_MP;
  }
  handle_.fd.store(-1);
  return DRIVER_KIND_NONE;
}

int DriverFacade::CloseDriver() {
  if (!handle_.open()) return -1;
  DriverBackend* b = Backend();
  int r = -1;
  if (b) {
    r = b->CloseDriver();
  } else {
    // A generation without a backend still gives its descriptor back.
    env_.driver().Close(handle_.fd.load());
    handle_.kind.store(DRIVER_KIND_NONE);
    handle_.fd.store(-1);
  }
  std::lock_guard<std::mutex> l(infoMu_);
  driverInfo_.reset();
  return r;
}

int DriverFacade::ProbeDriver() {
  DriverBackend* b = Backend();
  return b ? b->ProbeDriver() : -EBADF;
}

int DriverFacade::ReconnectDriver() {
  DriverBackend* b = Backend();
  return b ? b->ReopenDriver() : -EBADF;
}

int DriverFacade::SetDriverOptions(const OptionsRecord& options) {
  if (!handle_.open()) return -1;
  DriverBackend* b = Backend();
  int r = b ? b->SetDriverOptions(options) : -1;
  if (options.autoRebuild != 0) flags_.configRefreshed.store(true);
  return r;
}

int DriverFacade::GetControllerType() {
  DriverBackend* b = Backend();
  return b ? b->GetControllerType() : -1;
}

int DriverFacade::GetDriverVersion(DriverVersion* out) {
  DriverBackend* b = Backend();
  return b ? b->GetDriverVersion(out) : -1;
}

int DriverFacade::GetIrcdVersion(IrcdVersion* out) {
  DriverBackend* b = Backend();
  return b ? b->GetIrcdVersion(out) : -1;
}

int DriverFacade::GetControllerFeatures(ControllerFeatures* out) {
  DriverBackend* b = Backend();
  return b ? b->GetControllerFeatures(out) : -1;
}

std::optional<DriverInfo> DriverFacade::GetDriverInfo() {
  DriverBackend* b = Backend();
  if (!b) return std::nullopt;
  std::optional<DriverInfo> info = b->GetDriverInfo();
  std::lock_guard<std::mutex> l(infoMu_);
  driverInfo_ = info;
  return info;
}

std::optional<DriverInfo> DriverFacade::driverInfo() const {
  std::lock_guard<std::mutex> l(infoMu_);
  return driverInfo_;
}

int DriverFacade::ReadControllers() {
  DriverBackend* b = Backend();
  return b ? b->ReadControllers() : -1;
}

int DriverFacade::ReadLogicalDrives() {
  DriverBackend* b = Backend();
  return b ? b->ReadLogicalDrives() : -1;
}

int DriverFacade::ReadPhysicalDrives() {
  DriverBackend* b = Backend();
  return b ? b->ReadPhysicalDrives() : -1;
}

int DriverFacade::GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) {
  drives->clear();
  DriverBackend* b = Backend();
  return b ? b->GetDrivesWithErrors(drives) : -1;
}

int DriverFacade::ReadDriveErrorLog(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  return b ? b->ReadDriveErrorLog(drive) : -1;
}

int DriverFacade::ReadBadBlockLog(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  return b ? b->ReadBadBlockLog(drive) : -1;
}

int DriverFacade::RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build, bool* changed,
                                           bool* refresh) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  bool changedLocal = false;
  bool refreshLocal = false;
  int r = b->RefreshLogicalDriveState(ld, build, &changedLocal, &refreshLocal);
  if (changed) *changed = changedLocal;
  if (refresh) *refresh = refreshLocal;
  return r;
}

int DriverFacade::PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* drives,
                                          bool* refresh) {
  if (refresh) *refresh = false;
  drives->clear();
  DriverBackend* b = Backend();
  if (!b) return -1;
  bool refreshLocal = false;
  int r = b->PollPhysicalDriveStates(drives, &refreshLocal);
  if (refresh) *refresh = refreshLocal;
  return r;
}

int DriverFacade::StartConsistencyCheck(LogicalDriveRecord& ld) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->StartConsistencyCheck(ld);
  if (r == 0) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::StopConsistencyCheck(LogicalDriveRecord& ld) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->StopConsistencyCheck(ld);
  if (r == 0) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::StartRebuild(LogicalDriveRecord& ld, uint8_t origin) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  uint32_t stateBefore = ld.state;
  // Stored first: the backend and the start events see who started it.
  ld.operationOrigin = origin;
  int r = b->StartRebuild(ld);
  if (r != 0) return r;
  flags_.configChanged.store(true);
  if (ld.rebuildRunning != 0 && stateBefore == kLogicalDriveDegraded && services_.database &&
      services_.database->HasSparePool())
    RunRefresh();
  flags_.pollNow.store(true);
  return 0;
}

int DriverFacade::StartDriveRebuild(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  bool wasHotSpare = drive.state == kDriveHotSpare;
  int r = b->StartDriveRebuild(drive);
  if (r != 0) return r;
  flags_.configChanged.store(true);
  if (wasHotSpare) RunRefresh();
  flags_.pollNow.store(true);
  return 0;
}

int DriverFacade::StopRebuild(LogicalDriveRecord& ld) {
  DriverBackend* b = Backend();
  if (!handle_.open()) return -1;
  int r = b ? b->StopRebuild(ld) : -1;
  if (r == 0) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  ld.operationOrigin = 0;
  return r;
}

int DriverFacade::CheckInsertedDrives() {
  DriverBackend* b = Backend();
  if (!b) return -1;
  bool changed = false;
  int r = b->CheckInsertedDrives(&changed);
  if (changed) flags_.configChanged.store(true);
  return r;
}

int DriverFacade::CheckDriveChanges() {
  DriverBackend* b = Backend();
  if (!b) return -1;
  bool changed = false;
  int r = b->CheckDriveChanges(&changed);
  if (changed) flags_.configChanged.store(true);
  return r;
}

void DriverFacade::BeginDriveRescan() {
  if (DriverBackend* b = Backend()) b->BeginDriveRescan();
}

void DriverFacade::RescanPhysicalDrives() {
  DriverBackend* b = Backend();
  if (!b) return;
  bool removed = false;
  b->RescanPhysicalDrives(&removed);
  if (removed) flags_.configChanged.store(true);
}

void DriverFacade::EndDriveRescan() {
  if (DriverBackend* b = Backend()) b->EndDriveRescan();
}

std::optional<std::string> DriverFacade::GetMountPoints(const LogicalDriveRecord& ld) {
  DriverBackend* b = Backend();
  return b ? b->GetMountPoints(ld) : std::nullopt;
}

int DriverFacade::FailDrive(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->FailDrive(drive);
  if (r == 0) flags_.pollNow.store(true);
  return r;
}

int DriverFacade::MakeHotSpare(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->MakeHotSpare(drive);
  if (r == 0) {
    flags_.configChanged.store(true);
    RunRefresh();
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::RestoreFailedDrive(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->RestoreFailedDrive(drive);
  if (r == 0) {
    flags_.configChanged.store(true);
    RunRefresh();
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::SendDriveCommand45(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->SendDriveCommand45(drive);
  if (r == 0) flags_.pollNow.store(true);
  return r;
}

int DriverFacade::SendDriveCommand44(PhysicalDriveRecord& drive) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->SendDriveCommand44(drive);
  if (r == 0) flags_.pollNow.store(true);
  return r;
}

int DriverFacade::StartInitialization(LogicalDriveRecord& ld, bool full) {
  DriverBackend* b = Backend();
  return b ? b->StartInitialization(ld, full) : -1;
}

int DriverFacade::StopInitialization(LogicalDriveRecord& ld) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->StopInitialization(ld);
  if (r == 0) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::StartTimedDriveCommand(uint32_t driveId) {
  DriverBackend* b = Backend();
  return b ? b->StartTimedDriveCommand(driveId) : -1;
}

int DriverFacade::SendDriveCommand121(uint32_t value) {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->SendDriveCommand121(value);
  if (r == 0) {
    flags_.configChanged.store(true);
    flags_.pollNow.store(true);
  }
  return r;
}

int DriverFacade::ReadEventLogStatus(bool force) {
  DriverBackend* b = Backend();
  return b ? b->ReadEventLogStatus(force) : -1;
}

int DriverFacade::ClearEventLog() {
  DriverBackend* b = Backend();
  return b ? b->ClearEventLog() : -1;
}

int DriverFacade::ResetEventLog() {
  DriverBackend* b = Backend();
  if (!b) return -1;
  int r = b->ResetEventLog();
  if (r == 0) StartEventLogCollection();
  return r;
}

void DriverFacade::StartEventLogCollection() {
  DriverBackend* b = Backend();
  if (!b) return;
  std::optional<DriverInfo> info = driverInfo();
  if (!info || !info->HasEventLog()) return;
  b->StartEventLogCollection();
}

int DriverFacade::GetEventLogInfo(mp133::EventLogInfo* out) {
  DriverBackend* b = Backend();
  return b ? b->GetEventLogInfo(out) : -1;
}

int DriverFacade::ReadEventLogEntry(uint32_t index, mp133::EventEntry* out) {
  DriverBackend* b = Backend();
  return b ? b->ReadEventLogEntry(index, out) : -1;
}

bool DriverFacade::CheckSmartStatus() {
  DriverBackend* b = Backend();
  return b ? b->CheckSmartStatus() : false;
}

bool DriverFacade::SetSmartEnabled(bool on) {
  DriverBackend* b = Backend();
  return b ? b->SetSmartEnabled(on) : false;
}

int DriverFacade::ReadConfigSector(ConfigSector* out) {
  DriverBackend* b = Backend();
  return b ? b->ReadConfigSector(out) : -1;
}

int DriverFacade::WriteConfigSector(const ConfigSector& sector) {
  DriverBackend* b = Backend();
  return b ? b->WriteConfigSector(sector) : -1;
}

int DriverFacade::ReadControllerSettings(ControllerSettings* out) {
  DriverBackend* b = Backend();
  return b ? b->ReadControllerSettings(out) : -1;
}

int DriverFacade::WriteControllerSettings(const ControllerSettings& block) {
  DriverBackend* b = Backend();
  return b ? b->WriteControllerSettings(block) : -1;
}

int DriverFacade::SendDriverCommand(uint32_t selector, std::span<uint8_t> data) {
  DriverBackend* b = Backend();
  return b ? b->SendDriverCommand(selector, data) : -1;
}

}  // namespace orvik
