// For tests: one driver backend that records what it was asked and
// answers as the test sets it. Header-only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_backend.h"
#include "driver/driver_facade.h"

namespace orvik::test {

// A driver backend for tests of the facade, the request handlers and the
// monitoring steps: start and stop operations set and clear the running
// flags on success, the settings block lives here, every call is recorded by
// name (with its argument where it has one) and answers as the test set it.
class RecordingBackend final : public DriverBackend {
 public:
  std::vector<std::string> calls;
  // Result per call as recorded, else per operation name; `result` when
  // neither is set. A start that is not 0 answers `refusedStart`.
  std::map<std::string, int> results;
  int result = 0;
  StartResult refusedStart = StartResult::kRefused;
  // Lacks the initialization start and the SMART switch: they answer as a
  // generation without them, unrecorded.
  bool withoutInitializationAndSmart = false;
  // What the drive change checks and the rescan report.
  bool reportChange = false;
  // What a successful rebuild start leaves in rebuildRunning.
  uint32_t rebuildRunningAfterStart = 1;
  // The controller settings block; none makes every read fail.
  std::optional<ControllerSettings> settings = ControllerSettings{};
  bool writeSettingsFails = false;
  std::optional<std::string> mountPoints;
  std::optional<DriverInfo> info;
  bool smartSwitched = true;
  // What a successful drive rebuild start does to the records.
  std::function<void(PhysicalDriveRecord&)> onDriveRebuild;
  // Calls on a record name it by number, a rebuild start its origin too:
  // "StartRebuild 0 1", "FailDrive 3".
  bool namesRecords = false;

  // What the polls find when they succeed: the drives listed with new
  // errors; the media-error count an error-log read and the sectors a
  // bad-block read leave in a drive (a drive without one keeps its log);
  // what the next drive-state poll finds (told once); what the state refresh
  // of a logical drive finds, by its number (nothing changed when not set),
  // after which `onRefresh` runs; whether the SMART check finds a drive in
  // trouble.
  std::vector<PhysicalDriveRecord*> drivesWithErrors;
  std::map<const PhysicalDriveRecord*, uint16_t> mediaErrors;
  std::map<const PhysicalDriveRecord*, std::vector<uint32_t>> badBlocks;
  DrivePoll drivePoll;
  std::map<uint32_t, LogicalDriveRefresh> logicalDriveStates;
  std::function<void(LogicalDriveRecord&)> onRefresh;
  bool smartTrouble = false;
  // What a successful read of the logical drives does to the database.
  std::function<void()> onReadLogicalDrives;
  // What a probe of the driver answers: 0, or a negative errno.
  int probeResult = 0;
  // The descriptor a successful reopen hands over: the test's own, so that
  // the facade closes none; without one a reopen fails.
  std::optional<int> reopenedFd;

  // Seen by the backend: the origin of the last rebuild start, the
  // shutdowns, the event-log collection starts (counted, not recorded: one
  // follows every reset).
  uint32_t originSeen = 0;
  int closes = 0;
  int eventCollectionStarts = 0;
  // The probes (counted, not recorded: a poll cycle that sent nothing asks one).
  int probes = 0;

  DriverResult Shutdown() override {
    ++closes;
    return DriverResult::Ok();
  }
  std::optional<DriverInfo> GetDriverInfo() override { return info; }
  DriverResult SetDriverOptions(const OptionsRecord&) override {
    return Done(Call("SetDriverOptions"));
  }

  StartResult StartConsistencyCheck(LogicalDriveRecord& ld) override {
    return Started(Flag(Call(On("StartConsistencyCheck", ld)), ld.checkRunning, 1));
  }
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call(On("StopConsistencyCheck", ld)), ld.checkRunning, 0));
  }
  StartResult StartRebuild(LogicalDriveRecord& ld) override {
    originSeen = ld.operationOrigin;
    const std::string name = On("StartRebuild", ld);
    return Started(Flag(Call(namesRecords ? name + " " + std::to_string(originSeen) : name),
                        ld.rebuildRunning, rebuildRunningAfterStart));
  }
  StopResult StopRebuild(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call(On("StopRebuild", ld)), ld.rebuildRunning, 0));
  }
  DriverResult StartInitialization(LogicalDriveRecord& ld, bool full) override {
    if (withoutInitializationAndSmart) return DriverBackend::StartInitialization(ld, full);
    return Done(Flag(Call(On(full ? "StartInitialization full" : "StartInitialization fast", ld)),
                     ld.initRunning, 1));
  }
  StopResult StopInitialization(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call(On("StopInitialization", ld)), ld.initRunning, 0));
  }
  StartResult StartDriveRebuild(PhysicalDriveRecord& drive) override {
    int r = Call(On("StartDriveRebuild", drive));
    if (r == 0 && onDriveRebuild) onDriveRebuild(drive);
    return Started(r);
  }

  DriverResult FailDrive(PhysicalDriveRecord& drive) override {
    return Done(Call(On("FailDrive", drive)));
  }
  DriverResult MakeHotSpare(PhysicalDriveRecord& drive) override {
    return Done(Call(On("MakeHotSpare", drive)));
  }
  DriverResult RestoreFailedDrive(PhysicalDriveRecord& drive) override {
    return Done(Call(On("RestoreFailedDrive", drive)));
  }
  DriverResult SendDriveCommand44(PhysicalDriveRecord& drive) override {
    return Done(Call(On("SendDriveCommand44", drive)));
  }
  DriverResult SendDriveCommand45(PhysicalDriveRecord& drive) override {
    return Done(Call(On("SendDriveCommand45", drive)));
  }
  DriverResult StartTimedDriveCommand(uint32_t id) override {
    return Done(Call("StartTimedDriveCommand " + std::to_string(id)));
  }
  DriverResult SendDriveCommand121(uint32_t value) override {
    return Done(Call("SendDriveCommand121 " + std::to_string(value)));
  }
  bool SetSmartEnabled(bool on) override {
    if (withoutInitializationAndSmart) return DriverBackend::SetSmartEnabled(on);
    Call(on ? "SetSmartEnabled on" : "SetSmartEnabled off");
    return smartSwitched;
  }

  DriverResult ClearEventLog() override { return Done(Call("ClearEventLog")); }
  DriverResult ResetEventLog() override { return Done(Call("ResetEventLog")); }
  void StartEventLogCollection() override { ++eventCollectionStarts; }

  DriveScan CheckInsertedDrives() override {
    return {Done(Call("CheckInsertedDrives")), reportChange};
  }
  DriveScan CheckDriveChanges() override { return {Done(Call("CheckDriveChanges")), reportChange}; }
  bool RescanPhysicalDrives() override {
    Call("RescanPhysicalDrives");
    return reportChange;
  }
  DrivePoll PollPhysicalDriveStates() override {
    const int r = Call("PollPhysicalDriveStates");
    DrivePoll found = std::exchange(drivePoll, {});
    return r == 0 ? found : DrivePoll{}.With(Done(r));
  }

  DriverResult ProbeDriver() override {
    ++probes;
    return Done(probeResult);
  }
  Reopened Reopen() override {
    const int r = Call("Reopen");
    if (r != 0) return {Done(r)};
    if (!reopenedFd) return {DriverResult::Failed(ENODEV)};
    return {DriverResult::Ok(), *reopenedFd};
  }
  DriverResult ReadLogicalDrives() override {
    const int r = Call("ReadLogicalDrives");
    if (r == 0 && onReadLogicalDrives) onReadLogicalDrives();
    return Done(r);
  }
  DriverResult ReadPhysicalDrives() override { return Done(Call("ReadPhysicalDrives")); }

  DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override {
    const int r = Call("GetDrivesWithErrors");
    if (r == 0) *drives = drivesWithErrors;
    return Done(r);
  }
  ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord& drive) override {
    const int r = Call(On("ReadDriveErrorLog", drive));
    auto it = mediaErrors.find(&drive);
    if (r == 0 && it != mediaErrors.end())
      StoreU16(drive.errorLog.data() + kMediaErrorCountOffset, it->second);
    return {Done(r)};
  }
  DriverResult ReadBadBlockLog(PhysicalDriveRecord& drive) override {
    const int r = Call(On("ReadBadBlockLog", drive));
    auto it = badBlocks.find(&drive);
    if (r == 0 && it != badBlocks.end()) {
      drive.sbbmSectors = it->second;
      drive.sbbmErrorCount = int32_t(it->second.size());
    }
    return Done(r);
  }
  LogicalDriveRefresh RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build) override {
    const int r = Call(On("RefreshLogicalDriveState", ld) + (build ? " initial" : ""));
    if (r != 0) return {kNotSupported};
    auto it = logicalDriveStates.find(ld.number);
    const LogicalDriveRefresh found =
        it == logicalDriveStates.end() ? LogicalDriveRefresh{} : it->second;
    if (onRefresh) onRefresh(ld);
    return found;
  }
  bool CheckSmartStatus() override {
    Call("CheckSmartStatus");
    return smartTrouble;
  }
  DriverResult ReadEventLogStatus(bool force) override {
    return Done(Call(force ? "ReadEventLogStatus 1" : "ReadEventLogStatus 0"));
  }

  DriverResult ReadControllerSettings(ControllerSettings* out) override {
    Call("ReadControllerSettings");
    if (!settings) return DriverResult::Failed();
    *out = *settings;
    return DriverResult::Ok();
  }
  DriverResult WriteControllerSettings(const ControllerSettings& block) override {
    Call("WriteControllerSettings");
    if (writeSettingsFails) return DriverResult::Failed();
    settings = block;
    return DriverResult::Ok();
  }
  // Leaves each byte one higher, so the reply shows the buffer as the
  // command left it.
  DriverResult SendDriverCommand(uint32_t selector, std::span<uint8_t> data) override {
    const int r =
        Call("SendDriverCommand " + std::to_string(selector) + " " + std::to_string(data.size()));
    if (r == 0)
      for (uint8_t& b : data) ++b;
    return Done(r);
  }
  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld) override {
    Call(On("GetMountPoints", ld));
    return mountPoints;
  }

 private:
  int Call(const std::string& name) {
    calls.push_back(name);
    auto it = results.find(name);
    if (it == results.end()) it = results.find(name.substr(0, name.find(' ')));
    return it == results.end() ? result : it->second;
  }
  template <typename Record>
  std::string On(const std::string& name, const Record& record) const {
    return namesRecords ? name + " " + std::to_string(record.number) : name;
  }
  // A scripted result: 0 done, else not done (with its errno when negative
  // and not -1).
  static DriverResult Done(int r) {
    return r == 0 ? DriverResult::Ok() : DriverResult::Failed(r < -1 ? -r : 0);
  }
  // -2 the spare pool, as a generation answers for it.
  static StopResult Stopped(int r) {
    return r == -2 ? StopResult::SparePool() : StopResult{Done(r)};
  }
  StartResult Started(int r) const { return r == 0 ? StartResult::kStarted : refusedStart; }
  static int Flag(int result, uint32_t& flag, uint32_t value) {
    if (result == 0) flag = value;
    return result;
  }
};

// A recording backend in the MP generation's slot of `facade`, open as the
// driver on `fakeFd` (a descriptor of no file: the test sets it back to -1
// before the facade goes).
inline RecordingBackend& OpenRecordingBackend(DriverFacade& facade, int fakeFd) {
  auto fake = std::make_unique<RecordingBackend>();
  RecordingBackend& backend = *fake;
  facade.SetBackend(DRIVER_KIND_MP, std::move(fake));
  facade.handle().kind.store(DRIVER_KIND_MP);
  facade.handle().fd.store(fakeFd);
  return backend;
}

}  // namespace orvik::test
