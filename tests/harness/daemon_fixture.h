// For tests: the daemon in-process, on the same parts the daemon is built
// from (DaemonParts), against the simulated controller below a temporary
// root: detect and build, one poll cycle, a request to a handler group, a
// control command, the simulator's request counts, the events and activity
// records, a wait for a worker. The simulator runs on a manual clock unless
// asked otherwise. With the server, the whole daemon instead: its start-up,
// its main loop on a thread of its own and a client registered with it.
// Header-only: link the core, the client and the simulator.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "common/refresh_timer.h"
#include "core/daemon.h"
#include "core/daemon_parts.h"
#include "monitor/poll_cycle.h"
#include "protocol/replies.h"
#include "server/client_registry.h"
#include "server/dispatcher.h"
#include "server/reply_builders.h"
#include "server/request_front.h"
#include "settings/options_record.h"
#include "sim/sim_clock.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik::test {

struct DaemonFixtureOptions {
  // The simulator follows the fixture's ManualClock; false: the real clock.
  bool manualClock = true;
  // Refreshes of the database the driver and the poll cycles ask for are
  // counted (refreshes(), from the daemon's builder).
  bool countRefreshes = false;
  // The whole daemon with its protocol server rather than its parts alone:
  // the start-up sequence, the main loop on its own thread with poll cycles
  // every second, operations that wait milliseconds, and a registered
  // client (Status(), client()).
  bool withServer = false;
  // With the server: a change to the settings record the daemon starts with.
  std::function<void(OptionsRecord&)> startSettings = {};
  // The daemon's clock (none: the system's); it must outlive the fixture.
  const TimeSource* daemonClock = nullptr;
};

class DaemonFixture {
 public:
  // Starts the simulator on a scenario's JSON text and builds the parts
  // against it; check started().
  static std::unique_ptr<DaemonFixture> FromJson(const std::string& json,
                                                 DaemonFixtureOptions options = {}) {
    auto f = std::make_unique<DaemonFixture>(std::move(options));
    f->StartJson(json);
    return f;
  }
  // The same with a shipped scenario of sim/scenarios/.
  static std::unique_ptr<DaemonFixture> FromScenarioFile(const std::string& name,
                                                         DaemonFixtureOptions options = {}) {
    auto f = std::make_unique<DaemonFixture>(std::move(options));
    f->StartScenarioFile(name);
    return f;
  }

  // Not started yet, for a test that first writes below root() (a
  // configuration file, a journal socket); then one of the two below.
  explicit DaemonFixture(DaemonFixtureOptions options = {}) : options_(std::move(options)) {
    std::filesystem::create_directories(root_ / "usr/sbin");
    std::filesystem::create_directories(root_ / "var/log");
  }
  bool StartJson(const std::string& json) {
    return Start(sim::Simulator::FromJson(json, SimOptions()));
  }
  bool StartScenarioFile(const std::string& name) {
    return Start(sim::Simulator::FromFile(SourcePath("sim/scenarios/" + name), SimOptions()));
  }
  // Before starting: the journal the daemon writes to ("unix:PATH").
  void SetJournal(std::string target) { journal_ = std::move(target); }

  ~DaemonFixture() {
    front_.reset();
    dispatcher_.reset();
    if (daemon_) {
      daemon_->exitRequest().Request(2);
      if (serve_.joinable()) serve_.join();
      testing::internal::CaptureStdout();  // the end marker
      daemon_->Shutdown();
      testing::internal::GetCapturedStdout();
      daemon_.reset();
    }
    if (own_) {
      // Without the database lock: closing waits for the driver's workers.
      own_->parts.driver().CloseDriver();
      own_->parts.settings().WaitForBackgroundWrites();
      own_.reset();
    }
    if (sim_) sim_->Stop();
  }
  DaemonFixture(const DaemonFixture&) = delete;
  DaemonFixture& operator=(const DaemonFixture&) = delete;

  bool started() const { return started_; }

  // Detection, the information block and the settings as the start-up reads
  // them, then the first build. The kind found, or 0 when detection fails;
  // `build` gets the build's result.
  int32_t DetectAndBuild(int* build = nullptr) {
    const int32_t kind = parts_->driver().DetectDriver();
    if (kind == DRIVER_KIND_NONE) return kind;
    parts_->driver().GetDriverInfo();
    parts_->settings().LoadSettings();
    const DriverResult r = parts_->builder().RunFirstBuild();
    if (build) *build = r.code();
    return kind;
  }

  // The record the poll cycles read instead of the settings store's (a test
  // that varies one setting); before the first Poll.
  void SetPollSettings(std::function<OptionsRecord()> settings) {
    pollSettings_ = std::move(settings);
  }
  // DetectAndBuild expecting `kind`: the build's result, or -100 when
  // another generation (or none) is found.
  int DetectAndBuildAs(int32_t kind) {
    int build = -100;
    return DetectAndBuild(&build) == kind ? build : -100;
  }
  // The drive of controller 0 at a position code (channel, then device).
  PhysicalDriveRecord* DriveAtPosition(uint32_t position) {
    return db().FindPhysicalDrive(0, position >> 1, position & 1);
  }

  // One poll cycle, as the main loop runs it.
  void Poll() {
    PollCycleNow();
    parts_->RunPollCycle();
  }
  // The daemon's poll cycle; without the server it tells registry() of
  // changes and follows the SMART timer of smartClock().
  PollCycle& PollCycleNow() {
    if (!parts_->hasPollCycle()) parts_->AddPollCycle({*registry_, smartTimer_, pollSettings_});
    return parts_->pollCycle();
  }

  // Refreshes asked for so far; needs countRefreshes.
  int refreshes() const {
    EXPECT_TRUE(options_.countRefreshes) << "the fixture was made without countRefreshes";
    return options_.countRefreshes ? parts_->builder().refreshes() : 0;
  }

  // Runs `f` under the database lock, as requests and poll cycles do.
  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard<DatabaseMutex> l(db().mutex());
    return f();
  }
  LogicalDriveRecord& Ld(uint32_t number) { return *db().FindLogicalDrive(number); }
  // The progress of a logical drive's operation, as requests read it.
  uint32_t Progress(uint32_t number) {
    return GetOperationProgress(parts_->progressLock(), Ld(number));
  }
  // Saves the settings record with `change` made, as a client's request
  // does (the daemon's settings hooks pass it on to the driver).
  void ChangeSettings(const std::function<void(OptionsRecord&)>& change) {
    OptionsRecord previous = parts_->settings().Current();
    OptionsRecord next = previous;
    change(next);
    ASSERT_EQ(parts_->settings().SaveSettings(next, &previous), 0);
  }

  // A request to one handler group under the database lock, as the
  // dispatcher's caller does.
  Message Ask(RequestGroup& group, const Message& request) {
    std::lock_guard<DatabaseMutex> l(parts_->database().mutex());
    Message reply;
    ResetReply(reply);
    EXPECT_TRUE(group.Handle(request, reply)) << "code " << request.header.functionCode;
    return reply;
  }

  // A client's request through the request front, under the database lock
  // as the daemon serves it (the registry's own codes need none).
  Message AskFront(const Message& request, int32_t source = 7) {
    if (!front_) {
      dispatcher_ = std::make_unique<Dispatcher>(parts_->flags());
      parts_->handlerGroups().AddTo(*dispatcher_);
      front_ = std::make_unique<RequestFront>(*registry_, *dispatcher_);
    }
    Message m = request;
    m.header.source = source;
    Message reply;
    ResetReply(reply);
    std::unique_lock<DatabaseMutex> l(parts_->database().mutex(), std::defer_lock);
    if (m.header.functionCode > kChangeQuery) l.lock();
    EXPECT_TRUE(front_->HandleRequest(m, reply)) << "code " << m.header.functionCode;
    return reply;
  }

  // With the server: one request through the client; the reply's status,
  // or -1 when no reply came.
  int Status(int32_t code, std::initializer_list<int32_t> words, Message* out = nullptr) {
    Message reply;
    if (client_.Call(code, words, reply) != ClientStatus::kOk) return -1;
    if (out) *out = reply;
    return reply.header.status;
  }
  // Code 114 of a logical drive: state, operation, progress, seconds left.
  struct DriveStatus {
    uint32_t state = 0, operation = 0, progress = 0;
    int32_t secondsRemaining = 0;
  };
  DriveStatus LogicalDriveStatus(int32_t number) {
    Message reply;
    DriveStatus s;
    if (Status(114, {number}, &reply) != 0 || reply.header.dataLength < 8) {
      ADD_FAILURE() << "no status of logical drive " << number;
      return s;
    }
    uint32_t word = LoadU32(reply.data.data());
    s.state = word & 0xFF;
    s.operation = (word >> 8) & 0xFF;
    s.progress = word >> 16;
    s.secondsRemaining = int32_t(LoadU32(reply.data.data() + 4));
    return s;
  }
  // Code 1004: the running operation (3 rebuild, 4 check, 5 initialization)
  // or the state, at offset 26.
  uint32_t IndexedOperation(int32_t position) {
    Message reply;
    if (Status(1004, {position}, &reply) != 0 || reply.header.dataLength < 30) return 0xFFFFFFFF;
    return LoadU32(reply.data.data() + 26);
  }
  // Code 337: a drive's state.
  uint32_t DriveState(int32_t number) {
    Message reply;
    if (Status(337, {number}, &reply) != 0) return 0xFFFFFFFF;
    return LoadU32(reply.data.data());
  }

  // A control command of the simulator; {ok, text}.
  std::pair<bool, std::string> Ctl(const std::vector<std::string>& args) {
    auto r = sim_->Control(args);
    return {r.ok, r.text};
  }
  // A new simulator on a shipped scenario in the same root, after the old
  // one stopped (the driver coming back).
  bool RestartSimulatorFromScenarioFile(const std::string& name) {
    auto made = sim::Simulator::FromFile(SourcePath("sim/scenarios/" + name), SimOptions());
    if (!made.ok()) {
      ADD_FAILURE() << made.message();
      return false;
    }
    sim_->Stop();
    sim_ = std::move(made.value());
    return sim_->Start(root_.path()).ok();
  }
  // Requests the simulated driver was sent with command `code`.
  uint64_t Requests(uint32_t code) {
    return sim_->WithWorld([code](sim::World& w) {
      auto it = w.counters().perCode.find(code);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }

  std::vector<OperationEvent> Events() const {
    std::vector<OperationEvent> out;
    for (uint32_t n = 1; n <= parts_->events().eventCounter(); ++n)
      if (auto e = parts_->events().GetEvent(n)) out.push_back(*e);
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
    const int n = parts_->activityLog().CountActivityRecords();
    for (int i = 0; i < n; ++i) {
      ActivityRecord r;
      if (parts_->activityLog().ReadActivityRecord(i, &r) == 0) out.push_back(r);
    }
    return out;
  }
  std::vector<uint8_t> ActivityCodes() {
    std::vector<uint8_t> out;
    for (const ActivityRecord& r : ActivityRecords()) out.push_back(r.code);
    return out;
  }
  // Active steps of the simulated controller 0.
  size_t RunningSteps() {
    return sim_->WithWorld([](sim::World& w) { return w.controllers()[0].steps.size(); });
  }
  std::string LogText() const { return TextOf(root_ / "var/log/Orvik.log"); }
  std::string WallText() const { return TextOf(root_ / "wall"); }
  std::vector<std::string> SyslogLines() const { return ReadLines(root_ / "syslog"); }
  // How often the system log got that "PRIORITY text" line.
  size_t CountSyslogLines(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : SyslogLines()) n += l == line;
    return n;
  }
  bool HasSyslogLine(const std::string& line) const { return CountSyslogLines(line) > 0; }
  // Until `condition` holds (a worker finished, a state was reached), at
  // most `deadline`.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return WaitFor(condition, deadline);
  }

  const TempRoot& root() const { return root_; }
  sim::Simulator& simulator() { return *sim_; }
  ManualClock& clock() { return clock_; }
  Env& env() { return *env_; }
  MessageLog& log() { return *log_; }
  DaemonParts& parts() { return *parts_; }
  DriverFacade& facade() { return parts_->driver(); }
  ConfigDatabase& db() { return parts_->database(); }
  DaemonFlags& flags() { return parts_->flags(); }
  HandlerGroups& groups() { return parts_->handlerGroups(); }
  // The clients the poll cycle tells of changes.
  ClientRegistry& registry() { return *registry_; }
  // The slow SMART timer's own clock.
  ManualClock& smartClock() { return smartClock_; }
  // Exit statuses the parts asked for (without the server).
  const std::vector<int>& exitStatuses() const { return exitStatuses_; }
  // With the server.
  Daemon& daemon() { return *daemon_; }
  ProtocolClient& client() { return client_; }

 private:
  // Without the server the fixture owns the parts, their log and the
  // registry; with it the daemon does.
  struct OwnParts {
    OwnParts(Env& env, std::function<void(int status)> requestExit)
        : log(env), parts(env, log, nullptr, std::move(requestExit)), registry(parts.flags()) {}
    MessageLog log;
    DaemonParts parts;
    ClientRegistry registry;
  };

  sim::SimulatorOptions SimOptions() {
    sim::SimulatorOptions o;
    if (options_.manualClock) o.clock = &clock_;
    return o;
  }
  bool Start(sim::Result<std::unique_ptr<sim::Simulator>> made) {
    if (options_.withServer) {
      setenv("TZ", "UTC", 1);
      for (const char* d : {"var/run", "etc", "tmp"})
        std::filesystem::create_directories(root_ / d);
    }
    if (!made.ok()) {
      ADD_FAILURE() << made.message();
      return false;
    }
    sim_ = std::move(made.value());
    if (!sim_->Start(root_.path()).ok()) {
      ADD_FAILURE() << "simulator did not start";
      return false;
    }
    if (options_.withServer) WriteStartSettings();
    env_ = std::make_unique<Env>(
        EnvSettings{root_.path(), "unix:" + sim_->socketPath(), "file:" + (root_ / "wall"),
                    "file:" + (root_ / "syslog"), journal_},
        options_.daemonClock ? *options_.daemonClock : SystemClock());
    if (options_.withServer) return started_ = StartDaemon();
    own_ =
        std::make_unique<OwnParts>(*env_, [this](int status) { exitStatuses_.push_back(status); });
    log_ = &own_->log;
    parts_ = &own_->parts;
    registry_ = &own_->registry;
    return started_ = true;
  }
  // Poll cycles every second, unless the test changes it.
  void WriteStartSettings() {
    OptionsRecord options;
    SetDefaultSettings(options);
    options.pollInterval = 1;
    if (options_.startSettings) options_.startSettings(options);
    OptionsBytes bytes = EncodeOptionsRecord(options);
    WriteFile(root_ / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
  }
  bool StartDaemon() {
    daemon_ = std::make_unique<Daemon>(*env_);
    log_ = &daemon_->log();
    parts_ = &daemon_->parts();
    registry_ = &daemon_->server().registry();
    OperationTuning tuning;
    tuning.stepPoll = tuning.stopPoll = tuning.invalidPause = std::chrono::milliseconds(5);
    tuning.initBlockBytes = 4096;
    parts_->driver().SetOperationTuning(tuning);
    if (!daemon_->Initialize(CommandLine{}) || daemon_->OpenListenSocket() != 0) {
      ADD_FAILURE() << "daemon did not start";
      return false;
    }
    // The main loop starts once the database thread has also synchronized
    // the settings with the controller (its first step rewrites the options
    // file, then SMART is switched on the drive records under the database
    // lock). Synchronizing once more here, under the same lock, orders that
    // switch before the main loop for ThreadSanitizer too.
    const auto written = OptionsWritten();
    daemon_->StartDatabaseThread();
    if (!WaitFor([&] { return flags().databaseReady.load() && OptionsWritten() != written; })) {
      ADD_FAILURE() << "no database";
      return false;
    }
    parts_->settings().SyncSettingsWithController([this](const std::function<void()>& section) {
      std::lock_guard<DatabaseMutex> hold(db().mutex());
      section();
    });
    serve_ = std::thread([this] { daemon_->Serve(); });
    if (!WaitFor([&] {
          return client_.Connect("127.0.0.1", uint16_t(root_.port()), Timeout(200)) ==
                 ClientStatus::kOk;
        })) {
      ADD_FAILURE() << "no connection";
      return false;
    }
    int32_t status = -1;
    if (client_.Register(status) != ClientStatus::kOk) {
      ADD_FAILURE() << "not registered";
      return false;
    }
    return true;
  }
  std::pair<int64_t, int64_t> OptionsWritten() const {
    struct stat st {};
    if (::stat((root_ / "usr/sbin/options").c_str(), &st) != 0) return {0, 0};
    return {int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  }
  static std::string TextOf(const std::string& path) {
    return FileExists(path) ? ReadFile(path) : "";
  }

  DaemonFixtureOptions options_;
  std::string journal_;
  TempRoot root_;
  ManualClock clock_;
  ManualClock smartClock_;
  RefreshTimer smartTimer_{smartClock_};
  std::function<OptionsRecord()> pollSettings_;
  std::vector<int> exitStatuses_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<Env> env_;
  std::unique_ptr<OwnParts> own_;
  std::unique_ptr<Daemon> daemon_;
  // Either's.
  MessageLog* log_ = nullptr;
  DaemonParts* parts_ = nullptr;
  ClientRegistry* registry_ = nullptr;
  bool started_ = false;
  std::thread serve_;
  ProtocolClient client_{7};
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<RequestFront> front_;
};

}  // namespace orvik::test
