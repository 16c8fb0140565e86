// For tests of the background operations: the daemon's driver side and its
// poll cycle against the in-process simulator, whose background operations
// follow a clock the test moves by hand. Header-only; not part of the
// library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "database/database_build.h"
#include "driver/driver_facade.h"
#include "driver/mp/mp_of_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_of_facade.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "monitor/facade_poll_operations.h"
#include "monitor/poll_cycle.h"
#include "platform/env.h"
#include "server/client_registry.h"
#include "server/poll_timer.h"
#include "settings/settings_store.h"
#include "sim/sim_clock.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"

namespace orvik::test {

// Stands in for the hooks of the settings store with fixed answers, so loading and saving settings
// in a test changes nothing in a driver or an activity log. Reading the controller settings
// reports -1 and leaves the caller's block untouched.
class QuietSettingsHooks final : public SettingsHooks {
 public:
  int SetDriverOptions(const OptionsRecord&) override { return 0; }
  bool SetSmartEnabled(bool) override { return false; }
  int ResizeActivityLog(int32_t) override { return 0; }
  int ReadControllerSettings(ControllerSettingsBlock&) override { return -1; }
};

// Passes refreshes on and counts them.
class CountingRefresher final : public DatabaseRefresher {
 public:
  explicit CountingRefresher(DatabaseRefresher& inner) : inner_(inner) {}
  int RefreshDatabase() override {
    // Counted before the call is passed on, so a refresh that fails counts too.
    ++count;
    return inner_.RefreshDatabase();
  }
  int count = 0;

 private:
  DatabaseRefresher& inner_;
};

// Owns the simulator and the daemon objects wired to it. Call StartFile or StartJson first, then
// DetectAndBuild, then Poll as often as needed; the pointers below are null until the start has
// succeeded. Simulated work advances only through clock, while the workers run in real time and
// must be waited for.
class OperationsBed {
 public:
  // The simulator on a shipped scenario file, or on JSON text.
  bool StartFile(const std::string& scenario) {
    // The simulator gets the address of clock, so moving the clock moves its operations.
    return Start(sim::Simulator::FromFile(SourcePath("sim/scenarios/" + scenario), {&clock}));
  }
  bool StartJson(const std::string& json) {
    return Start(sim::Simulator::FromJson(json, {&clock}));
  }

  ~OperationsBed() {
    // Closing the driver ends the workers, which must happen while the simulator still answers
    // them. The null checks cover a start that failed halfway.
    if (facade) facade->CloseDriver();
    facade.reset();
    if (simulator) simulator->Stop();
  }

  int DetectAndBuild(int32_t kind = DRIVER_KIND_MP133) {
    // The -100 tells a wrong driver apart from a failed build, whose own result is returned below.
    if (facade->DetectDriver() != kind) return -100;
    facade->GetDriverInfo();
    return builder->RunFirstBuild();
  }
  void Poll() { cycle->RunPollCycle(); }
  // The settings record the backend and the poll cycle read.
  void ChangeSettings(const std::function<void(OptionsRecord&)>& change) {
    // The change is made on a copy, and the store is handed both the new record and the one it
    // replaces.
    OptionsRecord previous = settings->Current();
    OptionsRecord next = previous;
    change(next);
    ASSERT_EQ(settings->SaveSettings(next, &previous), 0);
  }
  // Runs `f` under the database lock, as requests and poll cycles do.
  template <typename F>
  auto Locked(F&& f) {
    // The lock is held until f has returned. The plain auto return type hands the result back by
    // value, so a reference returned by f becomes a copy.
    std::lock_guard<DatabaseMutex> l(db.mutex());
    return f();
  }
  void Ctl(const std::vector<std::string>& args) {
    auto r = simulator->Control(args);
    ASSERT_TRUE(r.ok) << r.text;
  }
  uint64_t Requests(uint32_t code) {
    return simulator->WithWorld([code](sim::World& w) {
      // Looks the code up without inserting it; a code that was never requested counts as 0.
      auto it = w.counters().perCode.find(code);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }
  size_t RunningSteps() {
    return simulator->WithWorld([](sim::World& w) { return w.controllers()[0].steps.size(); });
  }

  OperationSlot& Slot(size_t i) {
    // The slots belong to the backend of the detected driver, so this is meaningful only after
    // detection. It returns a reference into live worker state and takes no lock itself.
    if (facade->handle().kind.load() == DRIVER_KIND_MP) return MpOf(*facade).slots()[i];
    return Mp133Of(*facade).slots()[i];
  }
  // The worker of slot i has ended (or none ran).
  bool WorkerEnded(size_t i) {
    // Both values are read under one hold of the lock, so they belong to the same moment.
    return Locked([&] { return Slot(i).opStep.load() == 0 && Slot(i).runFlag.load() == 0; });
  }
  bool WaitWorkerEnded(size_t i) {
    // Ten seconds of real time at most; the manual clock plays no part.
    return WaitFor([&] { return WorkerEnded(i); }, std::chrono::milliseconds(10000));
  }

  // Dereferences the lookup directly, so the logical drive must exist.
  LogicalDriveRecord& Ld(uint32_t number) { return *db.FindLogicalDrive(number); }
  PhysicalDriveRecord* At(uint32_t position) {
    // Splits a position into its upper part and its lowest bit: position 3 becomes 1 and 1,
    // position 2 becomes 1 and 0.
    return db.FindPhysicalDrive(0, position >> 1, position & 1);
  }
  uint32_t Progress(uint32_t number) { return GetOperationProgress(progressLock, Ld(number)); }

  // "PRIORITY text" lines of the system log, as the log file gets them.
  std::vector<std::string> Syslog() const {
    // Before the first line is logged there is no file, which reads as an empty log.
    return FileExists(root / "syslog") ? ReadLines(root / "syslog") : std::vector<std::string>{};
  }
  size_t CountLines(const std::string& line) const {
    size_t n = 0;
    // The whole line must match, including the priority digit in front.
    for (const std::string& l : Syslog()) n += l == line;
    return n;
  }
  std::vector<OperationEvent> Events() const {
    std::vector<OperationEvent> out;
    // Event numbers start at 1 and run up to the counter itself. Numbers for which the ring
    // returns nothing are skipped.
    for (uint32_t n = 1; n <= events.eventCounter(); ++n)
      if (auto e = events.GetEvent(n)) out.push_back(*e);
    return out;
  }
  // Operation events with that b1.
  std::vector<OperationEvent> OperationEvents(uint8_t b1) const {
    std::vector<OperationEvent> out;
    for (const OperationEvent& e : Events())
      if (e.type() == EVENT_OPERATION && e.b(1) == b1) out.push_back(e);
    return out;
  }
  std::vector<ActivityRecord> ActivityRecords() {
    std::vector<ActivityRecord> out;
    int n = activityLog->CountActivityRecords();
    for (int i = 0; i < n; ++i) {
      ActivityRecord r;
      // A record that cannot be read is left out, so the result may be shorter than the count.
      if (activityLog->ReadActivityRecord(i, &r) == 0) out.push_back(r);
    }
    return out;
  }
  std::vector<uint8_t> ActivityCodes() {
    std::vector<uint8_t> out;
    for (const ActivityRecord& r : ActivityRecords()) out.push_back(r.code);
    return out;
  }

  // The order of these members matters: they are destroyed from the bottom up, so clock outlives
  // the simulator that points to it, and flags outlives db and registry.
  TempRoot root;
  sim::ManualClock clock;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  std::unique_ptr<ActivityLog> activityLog;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing events;
  ProgressLock progressLock;
  QuietSettingsHooks settingsHooks;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<DriverFacade> facade;
  std::unique_ptr<DatabaseBuilder> builder;
  std::unique_ptr<CountingRefresher> refresher;
  std::unique_ptr<FacadePollOperations> pollOperations;
  ClientRegistry registry{flags};
  // Its time source stands at 0, so no time ever passes for this timer.
  RefreshTimer smartTimer{[] { return int64_t(0); }};
  std::unique_ptr<PollCycle> cycle;

 private:
  bool Start(sim::Result<std::unique_ptr<sim::Simulator>> made) {
    setenv("TZ", "UTC", 1);
    std::filesystem::create_directories(root / "var/log");
    if (!made.ok()) {
      ADD_FAILURE() << made.message();
      return false;
    }
    simulator = std::move(made.value());
    if (!simulator->Start(root.path()).ok()) {
      ADD_FAILURE() << "simulator did not start";
      return false;
    }
    // Built only after the simulator has started, as it takes the socket path from it. The system
    // log goes to a plain file that Syslog reads back.
    env =
        std::make_unique<Env>(EnvSettings{root.path(), "unix:" + simulator->socketPath(),
                                          "file:" + (root / "wall"), "file:" + (root / "syslog")});
    log = std::make_unique<MessageLog>(*env);
    activityLog = std::make_unique<ActivityLog>(env->paths(), log.get());
    facade = std::make_unique<DriverFacade>(*env, *log, flags);
    builder = std::make_unique<DatabaseBuilder>(db, *facade, flags);
    // Sits between the facade and the builder, so refreshes asked for through either the facade or
    // the poll operations are counted.
    refresher = std::make_unique<CountingRefresher>(*builder);
    DriverServices s;
    s.database = &db;
    s.events = &events;
    s.activityLog = activityLog.get();
    s.progressLock = &progressLock;
    settings = std::make_unique<SettingsStore>(env->paths(), *log, flags, settingsHooks);
    std::filesystem::create_directories(root / "usr/sbin");
    settings->LoadSettings();
    s.settings = settings.get();
    // Connected once every service in s is filled in, settings included.
    facade->Connect(s);
    facade->SetDatabaseRefresher(refresher.get());
    // These are real pauses of the workers. At 5 milliseconds a worker soon notices that the test
    // has moved the clock or asked it to stop.
    OperationTuning timing;
    timing.stepPoll = std::chrono::milliseconds(5);
    timing.stopPoll = std::chrono::milliseconds(5);
    timing.invalidPause = std::chrono::milliseconds(5);
    // Both backends get the short pauses, because the driver kind is not detected until
    // DetectAndBuild.
    Mp133Of(*facade).SetOperationTuning(timing);
    MpOf(*facade).SetOperationTuning(timing);
    pollOperations = std::make_unique<FacadePollOperations>(*facade, *refresher, *builder);
    // The settings are fetched by a call instead of being copied here, so the cycle can see what
    // ChangeSettings saved later.
    cycle = std::make_unique<PollCycle>(PollCycleContext{*pollOperations, db, flags,
                                                         [this] { return settings->Current(); },
                                                         registry, smartTimer, *log, events});
    return true;
  }
};

}  // namespace orvik::test
