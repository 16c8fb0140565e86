// For tests: one driver backend that records what it was asked and
// answers as the test sets it. Header-only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/driver_backend.h"

namespace orvik::test {

// A driver backend for tests of the facade and the request handlers: start
// and stop operations set and clear the running flags on success, the
// settings block lives here, every call is recorded by name (with its
// argument where it has one) and answers as the test set it.
class RecordingBackend final : public DriverBackend {
 public:
  std::vector<std::string> calls;
  // Result per operation name; `result` when not set. A start that is not
  // 0 answers `refusedStart`.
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

  // Seen by the backend: the origin of the last rebuild start, the
  // shutdowns, the event-log collection starts (counted, not recorded: one
  // follows every reset).
  uint32_t originSeen = 0;
  int closes = 0;
  int eventCollectionStarts = 0;

  DriverResult Shutdown() override {
    ++closes;
    return DriverResult::Ok();
  }
  std::optional<DriverInfo> GetDriverInfo() override { return info; }
  DriverResult SetDriverOptions(const OptionsRecord&) override {
    return Done(Call("SetDriverOptions"));
  }

  StartResult StartConsistencyCheck(LogicalDriveRecord& ld) override {
    return Started(Flag(Call("StartConsistencyCheck"), ld.checkRunning, 1));
  }
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call("StopConsistencyCheck"), ld.checkRunning, 0));
  }
  StartResult StartRebuild(LogicalDriveRecord& ld) override {
    originSeen = ld.operationOrigin;
    return Started(Flag(Call("StartRebuild"), ld.rebuildRunning, rebuildRunningAfterStart));
  }
  StopResult StopRebuild(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call("StopRebuild"), ld.rebuildRunning, 0));
  }
  DriverResult StartInitialization(LogicalDriveRecord& ld, bool full) override {
    if (withoutInitializationAndSmart) return DriverBackend::StartInitialization(ld, full);
    return Done(Flag(Call(full ? "StartInitialization full" : "StartInitialization fast"),
                     ld.initRunning, 1));
  }
  StopResult StopInitialization(LogicalDriveRecord& ld) override {
    return Stopped(Flag(Call("StopInitialization"), ld.initRunning, 0));
  }
  StartResult StartDriveRebuild(PhysicalDriveRecord& drive) override {
    int r = Call("StartDriveRebuild");
    if (r == 0 && onDriveRebuild) onDriveRebuild(drive);
    return Started(r);
  }

  DriverResult FailDrive(PhysicalDriveRecord&) override { return Done(Call("FailDrive")); }
  DriverResult MakeHotSpare(PhysicalDriveRecord&) override { return Done(Call("MakeHotSpare")); }
  DriverResult RestoreFailedDrive(PhysicalDriveRecord&) override {
    return Done(Call("RestoreFailedDrive"));
  }
  DriverResult SendDriveCommand44(PhysicalDriveRecord&) override {
    return Done(Call("SendDriveCommand44"));
  }
  DriverResult SendDriveCommand45(PhysicalDriveRecord&) override {
    return Done(Call("SendDriveCommand45"));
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
    return DrivePoll{}.With(Done(Call("PollPhysicalDriveStates")));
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
  std::optional<std::string> GetMountPoints(const LogicalDriveRecord&) override {
    Call("GetMountPoints");
    return mountPoints;
  }

 private:
  int Call(const std::string& name) {
    calls.push_back(name);
    auto it = results.find(name);
    return it == results.end() ? result : it->second;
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

}  // namespace orvik::test
