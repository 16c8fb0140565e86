// Test support for the monitor's tests: a database built by hand, the
// message log captured in a file, and PollOperations that record what the
// monitor asked for and answer from a script.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/config_database.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "monitor/poll_operations.h"
#include "tests/harness/harness.h"

namespace orvik::test {

class ScriptedPollOperations : public PollOperations {
 public:
  int GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override {
    calls.push_back("GetDrivesWithErrors");
    if (errorsResult < 0) return errorsResult;
    *drives = flagged;
    return 0;
  }
  int ReadDriveErrorLog(PhysicalDriveRecord& d) override {
    calls.push_back("ReadDriveErrorLog " + std::to_string(d.number));
    auto it = errorCounts.find(&d);
    if (it == errorCounts.end()) return -1;
    StoreU16(d.errorLog.data() + kMediaErrorCountOffset, it->second);
    return 0;
  }
  int ReadBadBlockLog(PhysicalDriveRecord& d) override {
    calls.push_back("ReadBadBlockLog " + std::to_string(d.number));
    auto it = badBlocks.find(&d);
    if (it == badBlocks.end()) return -1;
    d.sbbmSectors = it->second;
    d.sbbmErrorCount = int32_t(it->second.size());
    return 0;
  }
  int FailDrive(PhysicalDriveRecord& d) override {
    calls.push_back("FailDrive " + std::to_string(d.number));
    return 0;
  }
  StartResult StartRebuild(LogicalDriveRecord& ld, uint8_t origin) override {
    calls.push_back("StartRebuild " + std::to_string(ld.number) + " " + std::to_string(origin));
    if (!startResults.empty()) {
      const StartResult r = startResults.front();
      startResults.erase(startResults.begin());
      return r;
    }
    return startRebuildResult;
  }
  std::vector<uint32_t> TakeStoppedRebuilds() override { return std::exchange(stopped, {}); }
  StopResult StopRebuild(LogicalDriveRecord& ld) override {
    calls.push_back("StopRebuild " + std::to_string(ld.number));
    return {};
  }
  int PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* changed, bool* refresh) override {
    calls.push_back("PollPhysicalDriveStates");
    changed->assign(driveStateChanges, nullptr);
    *refresh = drivePopulationChanged;
    driveStateChanges = 0;
    drivePopulationChanged = false;
    return 0;
  }
  int RefreshLogicalDriveState(LogicalDriveRecord& ld, bool initial, bool* changed,
                               bool* refresh) override {
    calls.push_back("RefreshLogicalDriveState " + std::to_string(ld.number) +
                    (initial ? " initial" : ""));
    if (logicalDriveChanged.count(ld.number)) *changed = true;
    if (logicalDriveRefresh.count(ld.number)) *refresh = true;
    if (onRefreshLogicalDrive) onRefreshLogicalDrive();
    return 0;
  }
  bool CheckSmartStatus() override {
    calls.push_back("CheckSmartStatus");
    return smartError;
  }
  bool HasDriverInfo() override { return driverInfo; }
  int ReadEventLogStatus(bool force) override {
    calls.push_back(std::string("ReadEventLogStatus ") + (force ? "1" : "0"));
    return eventStatusResult;
  }
  int RefreshDatabase() override {
    calls.push_back("RefreshDatabase");
    return 0;
  }

  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

  std::vector<std::string> calls;
  std::vector<PhysicalDriveRecord*> flagged;
  int errorsResult = 0;
  std::map<PhysicalDriveRecord*, uint16_t> errorCounts;
  std::map<PhysicalDriveRecord*, std::vector<uint32_t>> badBlocks;
  size_t driveStateChanges = 0;
  bool drivePopulationChanged = false;
  std::map<uint32_t, bool> logicalDriveChanged;
  std::map<uint32_t, bool> logicalDriveRefresh;
  std::function<void()> onRefreshLogicalDrive;
  bool smartError = false;
  bool driverInfo = true;
  int eventStatusResult = 0;
  StartResult startRebuildResult = StartResult::kRefused;
  std::vector<StartResult> startResults;  // before startRebuildResult, one per start
  std::vector<uint32_t> stopped;          // what TakeStoppedRebuilds hands out next
};

// A daemon's database, message log and event ring, without a driver.
class MonitorWorld {
 public:
  MonitorWorld() {
    std::filesystem::create_directories(root / "var/log");
    env = std::make_unique<Env>(EnvSettings{root.path(), "", "", "file:" + (root / "syslog")});
    log = std::make_unique<MessageLog>(*env);
    db.ircdVersion.majorVersion = 3;  // logical drives in creation order
  }

  ControllerRecord* AddController(uint32_t number, uint32_t busType = kBusParallelAta) {
    auto c = db.NewRecord<ControllerRecord>();
    c->number = number;
    c->busType = busType;
    return db.AddController(std::move(c));
  }
  PhysicalDriveRecord* AddDrive(ControllerRecord* c, uint8_t channel, uint8_t device,
                                uint16_t mediaErrors = 0) {
    auto d = db.NewRecord<PhysicalDriveRecord>();
    d->channel = channel;
    d->device = device;
    StoreU16(d->errorLog.data() + kMediaErrorCountOffset, mediaErrors);
    db.LinkDriveToController(*d, *c);
    PhysicalDriveRecord* p = db.InsertPhysicalDrive(std::move(d));
    db.NumberPhysicalDrives();
    return p;
  }
  LogicalDriveRecord* AddLogicalDrive(uint32_t number, uint32_t kind, uint32_t state) {
    auto ld = db.NewRecord<LogicalDriveRecord>();
    ld->number = number;
    ld->kind = kind;
    ld->state = state;
    return db.AddLogicalDrive(std::move(ld));
  }

  // Lines of the system log: "priority text".
  std::vector<std::string> Messages() const {
    return FileExists(root / "syslog") ? ReadLines(root / "syslog") : std::vector<std::string>{};
  }
  size_t CountMessages(const std::string& line) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m == line;
    return n;
  }

  TempRoot root;
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing ring;
};

}  // namespace orvik::test
