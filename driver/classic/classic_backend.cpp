#include "driver/classic/classic_backend.h"

#include <fcntl.h>

#include <cerrno>

#include "database/allocation_failure.h"
#include "driver/classic/classic_mount_points.h"
#include "driver/classic/classic_records.h"
#include "driver/discovery/classic_device.h"
#include "driver/discovery/listing_file.h"
#include "log/operation_events.h"
#include "platform/paths.h"

namespace orvik {
namespace {

// The error-entry queue is read at most this far per poll, so that a
// driver that never says "none left" cannot hold the cycle.
constexpr int kMaxErrorEntriesPerPoll = 256;

}  // namespace

// The services are kept by reference because they may be filled in after construction; a copy
// taken here could miss them.
ClassicBackend::ClassicBackend(const BackendContext& c)
    : env_(c.env),
      log_(c.log),
      handle_(c.handle),
      services_(c.services),
      transport_(c.env.driver(), c.handle, c.link, c.log) {}

int ClassicBackend::Detect() { return OpenClassicDriver(env_.driver()); }

DriverResult ClassicBackend::ProbeDriver() {
  classic::DriverVersion version;
  const int r = transport_.ReadDriverVersion(&version);
  return r < 0 ? DriverResult::FromStatus(r) : DriverResult::Ok();
}

Reopened ClassicBackend::Reopen() {
  const int fd = OpenClassicDriver(env_.driver());
  if (fd < 0) return {DriverResult::Failed(ENODEV)};
  Bytes block(classic::kDriverVersionSize, 0);
  const int r = transport_.SendOn(fd, classic::kDriverVersionRequest, block, block.size());
  if (r < 0) {
    env_.driver().Close(fd);
    return {DriverResult::FromStatus(r)};
  }
  return {DriverResult::Ok(), fd};
}

DriverResult ClassicBackend::SetDriverOptions(const OptionsRecord& o) {
  const int r = transport_.SetOptions({o.pollInterval, o.errorThreshold, o.failDriveOnThreshold,
                                       o.autoRebuild, o.reservedWord, o.stopRebuildOnThreshold,
                                       o.correctMismatches});
  return r < 0 ? DriverResult::FromStatus(r) : DriverResult::Ok();
}

ControllerTypeRead ClassicBackend::GetControllerType() {
  classic::AdapterList list;
  const int r = transport_.ReadAdapterList(&list);
  if (r < 0) return {DriverResult::FromStatus(r)};
  return {DriverResult::Ok(), int(list.ControllerType())};
}

DriverResult ClassicBackend::GetDriverVersion(DriverVersion* out) {
  classic::DriverVersion v;
  const int r = transport_.ReadDriverVersion(&v);
  if (r < 0) return DriverResult::FromStatus(r);
  *out = {v.major, v.minor, v.build};
  return DriverResult::Ok();
}

// The version is read with the logical drives; nothing here can stop the
// build before the controllers are read.
DriverResult ClassicBackend::GetIrcdVersion(IrcdVersion* /*out*/) { return DriverResult::Ok(); }

void ClassicBackend::PostEvent(const OperationReport& report) {
  if (services_.events) orvik::PostOperationEvent(*services_.events, report);
}

void ClassicBackend::PostEvent(const DriveChangeReport& report) {
  if (services_.events) PostDriveChangeEvent(*services_.events, report);
}

void ClassicBackend::PostEvent(const LogicalDriveStateReport& report) {
  if (services_.events) PostLogicalDriveStateEvent(*services_.events, report);
}

uint8_t ClassicBackend::ClientPositionCode(const PhysicalDriveRecord& drive) const {
  // The channel and device first become a position code, which is then converted for the bus type
  // of the database. The database must be present, as it is not checked here.
  return uint8_t(
      ToClientDriveCode(db()->FirstBusType(), DrivePositionCode(drive.channel, drive.device)));
}

// Callers pass their own __LINE__, so the log points at the allocation that failed, and can return
// the -1 directly.
int ClassicBackend::OutOfMemory(int line) {
  LogAllocationFailure(log_, kClassicModule, line);
  if (services_.requestExit) services_.requestExit(kAllocationFailureExitStatus);
  return -1;
}

DriverResult ClassicBackend::ReadControllers() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  classic::AdapterList list;
  int r = transport_.ReadAdapterList(&list);
  if (r < 0) return DriverResult::FromStatus(r);
  if (list.UsableCount() == 0) {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "No %s IDE adapter found",
                    list.ControllerType() == 15 ? "VORCSB6" : "Quorbyte");
  }
  for (size_t i = 0; i < list.UsableCount(); ++i) {
    const classic::AdapterEntry& e = list.entries[i];
    std::unique_ptr<ControllerRecord> c = database->NewRecord<ControllerRecord>();
    if (!c) return DriverResult::Done(OutOfMemory(__LINE__) == 0);
    c->number = uint32_t(i);
    c->adapterValue1 = e.adapterValue1;
    c->adapterValue2 = e.adapterValue2;
    c->adapterValue7 = e.adapterValue7;
    c->adapterValue8 = e.adapterValue8;
    c->adapterValue9 = e.adapterValue9;
    c->adapterValue3 = e.adapterValue3;
    c->pciDeviceId = e.pciDeviceId;
    c->pciBusNumber = e.pciBus;
    c->pciDeviceNumber = e.pciDevice;
    c->pciFunctionNumber = e.pciFunction;
    c->busType = kBusParallelAta;
    ControllerRecord* added = database->AddController(std::move(c));
    for (uint32_t ch = 0; ch < 2; ++ch) {
      std::unique_ptr<ChannelRecord> channel = database->NewRecord<ChannelRecord>();
      if (!channel) return DriverResult::Done(OutOfMemory(__LINE__) == 0);
      channel->number = ch;
      channel->value1 = e.channelValues[ch][0];
      channel->value2 = e.channelValues[ch][1];
      database->AddChannel(*added, std::move(channel));
    }
  }
  return DriverResult::Ok();
}

DriverResult ClassicBackend::GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  for (int n = 0; n < kMaxErrorEntriesPerPoll; ++n) {
    classic::ErrorEntry entry;
    const int r = transport_.NextErrorEntry(&entry);
    if (r <= 0) return DriverResult::FromStatus(r);
    if (entry.type != classic::kErrorEntryNewErrors) continue;
    PhysicalDriveRecord* drive =
        FindClassicMember(*database, entry.logicalDriveId, uint32_t(entry.memberIndex));
    if (!drive) return DriverResult::Failed();
    drives->push_back(drive);
  }
  return DriverResult::Ok();
}

int ClassicBackend::ReadErrorLogOf(PhysicalDriveRecord& drive, bool* changed) {
  if (changed) *changed = false;
  // The request addresses a drive by its logical drive's id and member index, so a drive without a
  // logical drive, or in the spare pool, gets -2 instead of a read.
  if (!drive.logicalDrive || drive.logicalDrive->kind == SPARE_POOL_KIND) return -2;
  Trace(TRACE_REQUESTS, "IOC_GET_ERROR_LOG\n");
  // Reading into a local buffer keeps the stored log intact when the request fails.
  classic::ErrorLog fresh{};
  if (transport_.ReadErrorLog(drive.logicalDrive->driverId, int32_t(drive.memberIndex), &fresh) <
      0) {
    log_.TraceMessage(TRACE_ERRORS, "Error in getting Error Log LogicalDrive " +
                                        std::to_string(drive.logicalDrive->driverId) + " drive " +
                                        std::to_string(drive.memberIndex) + "\n");
    return -1;
  }
  bool kept = false;
  // A stored log of all zeros counts as not yet read. The first non-zero log is therefore copied
  // without reporting a change; a later one that differs is copied and reported.
  for (uint8_t b : drive.errorLog) kept = kept || b != 0;
  const bool differs = !std::equal(fresh.begin(), fresh.end(), drive.errorLog.begin());
  if (differs) std::copy(fresh.begin(), fresh.end(), drive.errorLog.begin());
  if (changed) *changed = kept && differs;
  return 0;
}

ErrorLogResult ClassicBackend::ReadDriveErrorLog(PhysicalDriveRecord& drive) {
  const int r = ReadErrorLogOf(drive, nullptr);
  if (r == -2) return ErrorLogResult::SparePool();
  return {DriverResult::Done(r == 0)};
}

std::optional<std::string> ClassicBackend::GetMountPoints(const LogicalDriveRecord& ld) {
  std::optional<std::string> text = ReadListingFile(env_.Map(path::kMtab), &log_);
  // An unreadable mount table gives an empty text rather than nullopt.
  if (!text) return std::string();
  return ClassicMountPoints(*text, ld.number);
}

}  // namespace orvik
