/*
 * Carries the backend's calls to the MP driver over one command channel and turns the replies into
 * results. Detection works on a separate probe channel and hands its form and variant to the
 * working channel after a descriptor has answered. The read helpers send a command, decode the
 * payload and fill the caller's object when both succeed, returning 0 or -1, which the public
 * methods turn into a DriverResult. Event-log calls go through an object made in Connected(), and
 * fail until that has run with a database. Logical-drive entries pass a number check here before
 * other code uses the number as an index.
 */
#include "driver/mp/mp_backend.h"

#include <algorithm>
#include <cerrno>

#include "database/allocation_failure.h"
#include "driver/discovery/mount_points.h"
#include "driver/mp/mp_detect.h"
#include "driver/mp/mp_generation.h"
#include "driver/mp/wire/mp_transport.h"
#include "driver/shared/common_commands.h"
#include "driver/shared/current_settings.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/driver_info_block.h"

namespace orvik {

// The variant is read at build time and resolved together with the command code, so a change made
// by detection applies from the next request on. The access argument plays no part in this
// driver's requests.
std::optional<command_wire::CommandRequest> MpRequestBuilder::Build(
    command_wire::Form form, uint32_t code, std::span<const uint8_t> payload,
    command_wire::Access /*access*/) const {
  return mp::BuildRequest(form, mp::RequestVariant(variant(), code), code, payload);
}

std::unique_ptr<DriverBackend> MakeMpBackend(const BackendContext& context) {
  return std::make_unique<MpBackend>(context);
}

MpBackend::MpBackend(const BackendContext& context)
    : OperationBackend(context, kMpOperationRules),
      context_(context),
      env_(context.env),
      log_(context.log),
      handle_(context.handle),
      channel_(env_.driver(), handle_, kMpModule),
      tuning_(context.tuning) {
  // The channel is given the address of requests_, which is declared before channel_ and so is
  // destroyed after it. Keep that order in the class.
  channel_.UseRequestBuilder(&requests_);
  channel_.Observe(&log_, &context.link);
}

// The workers have to end here and not in the base class: by the time its destructor runs,
// channel_ and this class's overrides are already gone.
MpBackend::~MpBackend() { slots_.StopAll(); }

// Without a database this leaves eventLog_ null, which the event-log methods below report as a
// failure.
void MpBackend::Connected() {
  ConfigDatabase* database = db();
  if (!database) return;
  // The slots take the database's own mutex, so worker state and records are guarded by one lock.
  slots_.UseLock(database->mutex());
  eventLog_ = std::make_unique<ControllerEventLog>(channel_, *database, log_, kMpModule,
                                                   [this] { StartCollectionIfLogged(); });
}

OptionsRecord MpBackend::CurrentSettings() const {
  return CurrentOrDefaultSettings(context_.services.settings);
}

ConfigDatabase* MpBackend::db() const { return context_.services.database; }

// Null without a database, and also while the controller list is empty; callers test for it before
// they use the record.
ControllerRecord* MpBackend::AddressedController() const {
  ConfigDatabase* database = db();
  return database ? database->controllerList.head() : nullptr;
}

// Returns -1 in all cases, so a caller can report and fail in one statement. The exit is a
// request: control comes back, and the caller must still unwind without the record it wanted.
int MpBackend::OutOfMemory(int line, int status) {
  LogAllocationFailure(log_, kMpModule, line);
  if (context_.services.requestExit) context_.services.requestExit(status);
  return -1;
}

int MpBackend::Detect() { return DetectOnProbe(&log_); }

// The workers are detached from their steps, which the driver runs on; the
// facade stops the collector.
DriverResult MpBackend::Shutdown() {
  slots_.StopAll();
  return DriverResult::Ok();
}

// Three outcomes: zero is success, a negative status passes through FromStatus, and a positive one
// becomes ENODEV.
DriverResult MpBackend::ProbeDriver() {
  const int r = IdentifyMpDriver(channel_, handle_.fd.load());
  // Answered, but no longer as this driver.
  return r > 0 ? DriverResult::Failed(ENODEV) : DriverResult::FromStatus(r);
}

// Passes no log, so detection gets nowhere to write its messages. The new descriptor is returned
// to the caller and not stored in handle_ here.
Reopened MpBackend::Reopen() {
  const int fd = DetectOnProbe(nullptr);
  if (fd < 0) return {DriverResult::Failed(ENODEV)};
  return {DriverResult::Ok(), fd};
}

int MpBackend::DetectOnProbe(MessageLog* log) {
  // A channel of its own: the form in use stays until a descriptor has
  // answered, and the variant B request a variant A disk refuses is no
  // failure worth a warning.
  DriverHandle none;
  // Declared before the probe channel that points to it, so it is still there when the channel is
  // destroyed.
  MpRequestBuilder requests;
  CommandChannel probe(env_.driver(), none, kMpModule);
  probe.UseRequestBuilder(&requests);
  probe.Observe(nullptr, &context_.link);
  const int fd = DetectMpDriver(probe, requests, env_.paths(), log);
  if (fd < 0) return -1;
  // Both settings are copied after success alone. A failed attempt therefore leaves the working
  // channel with the form and variant it had.
  channel_.SetCharDeviceForm(probe.charDeviceForm());
  requests_.SetVariant(requests.variant());
  return fd;
}

// Called back by the event log object; without driver info, or when that info shows no event log,
// collection is not started.
void MpBackend::StartCollectionIfLogged() {
  std::optional<DriverInfo> info = context_.driverInfo.Get();
  if (info && info->HasEventLog()) StartEventLogCollection();
}

DriverResult MpBackend::SetDriverOptions(const OptionsRecord& o) {
  return DriverResult::Done(SendDriverOptions(channel_, log_, o) == 0);
}

// A negative number is the failure mark, so type 0 counts as a valid answer.
ControllerTypeRead MpBackend::GetControllerType() {
  const int type = ReadControllerType(channel_);
  if (type < 0) return {DriverResult::Failed()};
  return {DriverResult::Ok(), type};
}

DriverResult MpBackend::GetDriverVersion(DriverVersion* out) {
  return DriverResult::Done(ReadDriverVersion(channel_, out) == 0);
}

// The version is read with the logical drives; nothing here can stop the
// build before the controllers are read.
DriverResult MpBackend::GetIrcdVersion(IrcdVersion* /*out*/) { return DriverResult::Ok(); }

std::optional<DriverInfo> MpBackend::GetDriverInfo() { return ReadDriverInfo(channel_); }

// `line` is the caller's own line, which lets channel messages tell the four drive commands apart
// although they share this one sender.
DriverResult MpBackend::DriveCommand(int line, uint32_t code, const PhysicalDriveRecord& drive) {
  // The answer the driver gives for an empty position, without asking it.
  if (KnownGone(drive)) return DriverResult::Failed(ENODEV);
  return DriverResult::FromStatus(SendDrivePositionCommand(channel_, line, code, drive));
}

DriverResult MpBackend::FailDrive(PhysicalDriveRecord& drive) {
  return DriveCommand(__LINE__, command_wire::DRVCMD_FAIL_DRIVE, drive);
}
DriverResult MpBackend::MakeHotSpare(PhysicalDriveRecord& drive) {
  return DriveCommand(__LINE__, command_wire::DRVCMD_MAKE_HOT_SPARE, drive);
}
DriverResult MpBackend::SendDriveCommand44(PhysicalDriveRecord& drive) {
  return DriveCommand(__LINE__, command_wire::DRVCMD_DRIVE_44, drive);
}
DriverResult MpBackend::SendDriveCommand45(PhysicalDriveRecord& drive) {
  return DriveCommand(__LINE__, command_wire::DRVCMD_DRIVE_45, drive);
}

DriverResult MpBackend::ReadEventLogStatus(bool force) {
  return eventLog_ ? eventLog_->ReadEventLogStatus(force) : DriverResult::Failed();
}
DriverResult MpBackend::ClearEventLog() {
  return eventLog_ ? eventLog_->ClearEventLog() : DriverResult::Failed();
}
DriverResult MpBackend::ResetEventLog() {
  return eventLog_ ? eventLog_->ResetEventLog() : DriverResult::Failed();
}
void MpBackend::StartEventLogCollection() { context_.eventLogCollector.StartEventLogCollection(); }
DriverResult MpBackend::GetEventLogInfo(EventLogInfo* info) {
  return eventLog_ ? eventLog_->GetEventLogInfo(info) : DriverResult::Failed();
}
DriverResult MpBackend::ReadEventLogEntry(uint32_t index, EventEntry* entry) {
  return eventLog_ ? eventLog_->ReadEventLogEntry(index, entry) : DriverResult::Failed();
}

// The namespace is spelled out because the member has the same name and would hide the free
// function. The device path searched for is the one MapDevicePaths stored in the record.
std::optional<std::string> MpBackend::GetMountPoints(const LogicalDriveRecord& ld) {
  return orvik::GetMountPoints(env_.Map(path::kMtab), ld.DevicePath(), &log_);
}

// `out` is written after a successful decode, so a failed read leaves the caller's copy as it was.
int MpBackend::ReadConfiguration(mp::Configuration* out) {
  CommandReply reply;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_VERSION_TEXT, {}, &reply) != 0) return -1;
  std::optional<mp::Configuration> c = mp::DecodeConfiguration(reply.payload);
  if (!c) return -1;
  *out = std::move(*c);
  return 0;
}

// Serves both the hot-spare and the unassigned list; the replies have one layout, and `code`
// selects which list is asked for.
int MpBackend::ReadDriveList(uint32_t code, mp::DriveList* out) {
  CommandReply reply;
  if (channel_.Send(__LINE__, code, {}, &reply) != 0) return -1;
  std::optional<mp::DriveList> list = mp::DecodeDriveList(reply.payload);
  if (!list) return -1;
  *out = std::move(*list);
  return 0;
}

int MpBackend::ReadStatusBlock(mp::StatusBlock* out) {
  CommandReply reply;
  if (channel_.Send(__LINE__, mp::DRVCMD_MP_STATUS, {}, &reply) != 0) return -1;
  std::optional<mp::StatusBlock> s = mp::DecodeStatusBlock(reply.payload);
  if (!s) return -1;
  *out = *s;
  return 0;
}

// Stops at the first failed read, when `out` may already hold the earlier parts; a caller must
// drop the whole snapshot on -1.
int MpBackend::ReadSnapshot(MpSnapshot* out) {
  if (ReadConfiguration(&out->configuration) != 0) return -1;
  if (ReadDriveList(mp::DRVCMD_MP_HOT_SPARES, &out->hotSpares) != 0) return -1;
  return ReadDriveList(mp::DRVCMD_MP_UNASSIGNED_DRIVES, &out->unassigned);
}

// The pointers returned lead into `c`, so the configuration must outlive the vector and stay
// unchanged while it is used.
std::vector<const mp::LogicalDriveEntry*> MpBackend::UsableEntries(const mp::Configuration& c) {
  std::vector<const mp::LogicalDriveEntry*> entries;
  for (size_t i = 0; i < c.UsableCount(); ++i) {
    const mp::LogicalDriveEntry& e = c.entries[i];
    if (e.number >= mp::kStatusEntries) {
      // Once per number: the scans read the configuration every refresh.
      if (std::find(refusedNumbers_.begin(), refusedNumbers_.end(), e.number) ==
          refusedNumbers_.end()) {
        // Remembered across calls, so that the next refresh finds the number here and skips the
        // warning while still leaving the entry out.
        refusedNumbers_.push_back(e.number);
        log_.LogMessage(kMpModule, __LINE__, SEVERITY_WARNING,
                        "Logical drive number %u from the driver ignored", unsigned(e.number));
      }
      continue;
    }
    entries.push_back(&e);
  }
  return entries;
}

}  // namespace orvik
