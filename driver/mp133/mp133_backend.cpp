#include "driver/mp133/mp133_backend.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <type_traits>

#include "database/allocation_failure.h"
#include "driver/discovery/mount_points.h"
#include "driver/mp133/mp133_detect.h"
#include "driver/mp133/mp133_generation.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/common_commands.h"
#include "driver/shared/current_settings.h"
#include "driver/shared/wire/driver_info_block.h"
#include "driver/shared/wire/event_log_commands.h"

namespace orvik {

// The config sector and settings functions below assign between the facade types and the wire
// types without conversion, so each pair must stay one and the same type. If they drift apart, the
// build stops here.
static_assert(std::is_same_v<ConfigSector, mp133::SectorBytes>);
static_assert(std::is_same_v<ControllerSettings, mp133::SettingsBlock>);

std::unique_ptr<DriverBackend> MakeMp133Backend(const BackendContext& context) {
  return std::make_unique<Mp133Backend>(context);
}

Mp133Backend::Mp133Backend(const BackendContext& context)
    : OperationBackend(context, kMp133OperationRules),
      context_(context),
      env_(context.env),
      log_(context.log),
      flags_(context.flags),
      handle_(context.handle),
      channel_(env_.driver(), handle_, kMp133Module),
      tuning_(context.tuning),
      driveCommands_(channel_, slots_, tuning_, env_.clock()) {
  channel_.Observe(&log_, &context.link);
}

// The body runs before any member is destroyed, so the workers are joined while the channel and
// the other parts still exist.
Mp133Backend::~Mp133Backend() { slots_.StopAll(); }

void Mp133Backend::Connected() {
  ConfigDatabase* database = db();
  if (!database) return;
  slots_.UseLock(database->mutex());
  initialization_ = std::make_unique<Mp133Initialization>(slots_, *database, context_.services,
                                                          log_, env_, tuning_);
  health_ = std::make_unique<Mp133Health>(
      channel_, *database, log_, [this](const PhysicalDriveRecord& d) { return ShownEmpty(d); });
  eventLog_ = std::make_unique<ControllerEventLog>(channel_, *database, log_, kMp133Module,
                                                   [this] { StartCollectionIfLogged(); });
}

ConfigDatabase* Mp133Backend::db() const { return context_.services.database; }

const DriverServices& Mp133Backend::services() const { return context_.services; }

OptionsRecord Mp133Backend::CurrentSettings() const {
  return CurrentOrDefaultSettings(context_.services.settings);
}

ControllerRecord* Mp133Backend::AddressedController() const {
  ConfigDatabase* database = db();
  return database ? database->controllerList.head() : nullptr;
}

int Mp133Backend::OutOfMemory(const char* module, int line, int status) {
  LogAllocationFailure(log_, module, line);
  RequestExit(status);
  return -1;
}

// The flag is set before the service is called, so exitRequested() is already true during that
// call, and also when no exit service is connected.
void Mp133Backend::RequestExit(int status) {
  exitRequested_.store(true);
  if (context_.services.requestExit) context_.services.requestExit(status);
}

DriverCapabilities Mp133Backend::capabilities() const {
  DriverCapabilities c;
  c.badBlockLogs = sbbmSupported();
  return c;
}

// Runs on channel_ itself, whereas Reopen() detects on a separate channel.
int Mp133Backend::Detect() { return DetectMp133Driver(channel_, env_.paths(), &log_); }

// Workers look records up under the database lock, so the caller must not
// hold it here.
DriverResult Mp133Backend::Shutdown() {
  slots_.StopAll();
  return DriverResult::Ok();
}

void Mp133Backend::StartCollectionIfLogged() {
  // No information block counts the same as a block without a log: no collection is started.
  std::optional<DriverInfo> info = context_.driverInfo.Get();
  if (info && info->HasEventLog()) StartEventLogCollection();
}

DriverResult Mp133Backend::ProbeDriver() {
  const int r = IdentifyDriver(channel_, handle_.fd.load(), nullptr);
  // Answered, but no longer as this driver.
  return r > 0 ? DriverResult::Failed(ENODEV) : DriverResult::FromStatus(r);
}

Reopened Mp133Backend::Reopen() {
  // Detection runs on a channel of its own, so the form in use stays until
  // a new descriptor has answered.
  DriverHandle none;
  CommandChannel probe(env_.driver(), none, kMp133Module);
  probe.Observe(&log_, nullptr);
  const int fd = DetectMp133Driver(probe, env_.paths());
  if (fd < 0) return {DriverResult::Failed(ENODEV)};
  channel_.SetCharDeviceForm(probe.charDeviceForm());
  return {DriverResult::Ok(), fd};
}

DriverResult Mp133Backend::SetDriverOptions(const OptionsRecord& o) {
  return DriverResult::Done(SendDriverOptions(channel_, log_, o) == 0);
}

ControllerTypeRead Mp133Backend::GetControllerType() {
  const int type = ReadControllerType(channel_);
  if (type < 0) return {DriverResult::Failed()};
  return {DriverResult::Ok(), type};
}

DriverResult Mp133Backend::GetDriverVersion(DriverVersion* out) {
  return DriverResult::Done(ReadDriverVersion(channel_, out) == 0);
}

DriverResult Mp133Backend::GetIrcdVersion(IrcdVersion* out) {
  mp133::IrcdSector sector;
  if (ReadIrcdSector(&sector) != 0) return DriverResult::Failed();
  out->majorVersion = uint16_t(sector.MajorVersion());
  out->minorVersion = uint16_t(sector.MinorVersion());
  out->reserved = 0;
  return DriverResult::Ok();
}

DriverResult Mp133Backend::GetControllerFeatures(ControllerFeatures* out) {
  CommandReply reply;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_FEATURES, {}, &reply) != 0)
    return DriverResult::Ok();
  std::optional<command_wire::ControllerFeatureReply> f =
      command_wire::DecodeControllerFeatures(reply.payload);
  if (!f) return DriverResult::Ok();
  sbbmSupported_.store(f->BadBlockLogsSupported());
  out->badBlockVersion = f->BadBlockLogsSupported() ? f->featureValue : 0;
  out->value2 = 0;
  out->value3 = 0;
  return DriverResult::Ok();
}

std::optional<DriverInfo> Mp133Backend::GetDriverInfo() {
  std::optional<DriverInfo> info = ReadDriverInfo(channel_);
  // A block with no feature bits is treated like no answer, so a caller holding a value knows that
  // its features are not 0.
  if (!info || info->features == 0) return std::nullopt;
  return info;
}

int Mp133Backend::ReadIrcdSector(mp133::IrcdSector* sector) {
  ConfigSector bytes;
  if (!ReadConfigSector(&bytes).ok()) return -1;
  std::optional<mp133::IrcdSector> s = mp133::DecodeIrcdSector(bytes);
  if (!s) return -1;
  *sector = *s;
  return 0;
}

int Mp133Backend::ReadDriveTable(mp133::DriveTable* table) {
  CommandReply reply;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_DRIVE_TABLE, {}, &reply) != 0) return -1;
  std::optional<mp133::DriveTable> t = mp133::DecodeDriveTable(reply.payload);
  if (!t) return -1;
  *table = std::move(*t);
  return 0;
}

DriverResult Mp133Backend::ReadConfigSector(ConfigSector* out) {
  mp133::ConfigSectorRequest request;
  request.access = command_wire::Access::kRead;
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_CONFIG_SECTOR,
                            mp133::EncodeConfigSectorRequest(request), &reply,
                            command_wire::Access::kRead);
      r != 0)
    return DriverResult::FromStatus(r);
  std::optional<mp133::SectorBytes> sector = mp133::DecodeConfigSectorReply(reply.payload);
  if (!sector) return DriverResult::Failed();
  *out = *sector;
  return DriverResult::Ok();
}

DriverResult Mp133Backend::WriteConfigSector(const ConfigSector& sector) {
  mp133::ConfigSectorRequest request;
  request.access = command_wire::Access::kWrite;
  request.sector = sector;
  return DriverResult::FromStatus(channel_.Send(__LINE__, command_wire::DRVCMD_CONFIG_SECTOR,
                                                mp133::EncodeConfigSectorRequest(request), nullptr,
                                                command_wire::Access::kWrite));
}

DriverResult Mp133Backend::ReadControllerSettings(ControllerSettings* out) {
  mp133::SettingsBlockRequest request;
  request.access = command_wire::Access::kRead;
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_SETTINGS_BLOCK,
                            mp133::EncodeSettingsBlockRequest(request), &reply,
                            command_wire::Access::kRead);
      r != 0)
    return DriverResult::FromStatus(r);
  std::optional<mp133::SettingsBlock> block = mp133::DecodeSettingsBlockReply(reply.payload);
  if (!block) return DriverResult::Failed();
  *out = *block;
  return DriverResult::Ok();
}

DriverResult Mp133Backend::WriteControllerSettings(const ControllerSettings& block) {
  mp133::SettingsBlockRequest request;
  request.access = command_wire::Access::kWrite;
  request.block = block;
  return DriverResult::FromStatus(channel_.Send(__LINE__, command_wire::DRVCMD_SETTINGS_BLOCK,
                                                mp133::EncodeSettingsBlockRequest(request), nullptr,
                                                command_wire::Access::kWrite));
}

DriverResult Mp133Backend::SendDriverCommand(uint32_t /*selector*/, std::span<uint8_t> data) {
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_RAW, data, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::copy_n(reply.payload.begin(), std::min(reply.payload.size(), data.size()), data.begin());
  return DriverResult::Ok();
}

std::optional<std::string> Mp133Backend::GetMountPoints(const LogicalDriveRecord& ld) {
  // The orvik:: prefix is needed: inside the class the plain name finds this member and hides the
  // free function.
  return orvik::GetMountPoints(env_.Map(path::kMtab), ld.DevicePath(), &log_);
}

bool Mp133Backend::CheckSmartStatus() { return health_ ? health_->CheckSmartStatus() : false; }
bool Mp133Backend::SetSmartEnabled(bool on) {
  return health_ ? health_->SetSmartEnabled(on) : false;
}
DriverResult Mp133Backend::FailDrive(PhysicalDriveRecord& drive) {
  return health_ ? DriverResult::FromStatus(health_->FailDrive(drive)) : DriverResult::Failed();
}
DriverResult Mp133Backend::MakeHotSpare(PhysicalDriveRecord& drive) {
  return DriverResult::FromStatus(driveCommands_.MakeHotSpare(drive));
}
DriverResult Mp133Backend::RestoreFailedDrive(PhysicalDriveRecord& drive) {
  return DriverResult::FromStatus(driveCommands_.RestoreFailedDrive(drive));
}
DriverResult Mp133Backend::SendDriveCommand44(PhysicalDriveRecord& drive) {
  return DriverResult::FromStatus(driveCommands_.SendDriveCommand44(drive));
}
DriverResult Mp133Backend::SendDriveCommand45(PhysicalDriveRecord& drive) {
  return DriverResult::FromStatus(driveCommands_.SendDriveCommand45(drive));
}
DriverResult Mp133Backend::StartTimedDriveCommand(uint32_t driveId) {
  return driveCommands_.StartTimedDriveCommand(driveId);
}
DriverResult Mp133Backend::SendDriveCommand121(uint32_t value) {
  return DriverResult::FromStatus(driveCommands_.SendDriveCommand121(value));
}

DriverResult Mp133Backend::StartInitialization(LogicalDriveRecord& ld, bool full) {
  return DriverResult::Done(initialization_ && initialization_->StartInitialization(ld, full) == 0);
}
StopResult Mp133Backend::StopInitialization(LogicalDriveRecord& ld) {
  return {DriverResult::Done(initialization_ && initialization_->StopInitialization(ld) == 0)};
}

DriverResult Mp133Backend::ReadEventLogStatus(bool force) {
  return eventLog_ ? eventLog_->ReadEventLogStatus(force) : DriverResult::Failed();
}
DriverResult Mp133Backend::ClearEventLog() {
  return eventLog_ ? eventLog_->ClearEventLog() : DriverResult::Failed();
}
DriverResult Mp133Backend::ResetEventLog() {
  return eventLog_ ? eventLog_->ResetEventLog() : DriverResult::Failed();
}
void Mp133Backend::StartEventLogCollection() {
  context_.eventLogCollector.StartEventLogCollection();
}
DriverResult Mp133Backend::GetEventLogInfo(EventLogInfo* info) {
  return eventLog_ ? eventLog_->GetEventLogInfo(info) : DriverResult::Failed();
}
DriverResult Mp133Backend::ReadEventLogEntry(uint32_t index, EventEntry* entry) {
  return eventLog_ ? eventLog_->ReadEventLogEntry(index, entry) : DriverResult::Failed();
}

DriveScan Mp133Backend::CheckInsertedDrives() { return {}; }
DriveScan Mp133Backend::CheckDriveChanges() { return {}; }

}  // namespace orvik
