// For tests through the protocol server: a whole daemon context in-process
// (main loop on its own thread, poll cycles every second) against the
// in-process simulator, whose background operations follow a clock the
// test moves by hand, and a registered client. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "core/daemon.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/testing/mp133_of_facade.h"
#include "settings/options_record.h"
#include "sim/sim_clock.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik::test {

class DaemonBed {
 public:
  bool StartFile(const std::string& scenario) {
    return Start(sim::Simulator::FromFile(SourcePath("sim/scenarios/" + scenario), {&clock}));
  }
  bool StartJson(const std::string& json) {
    return Start(sim::Simulator::FromJson(json, {&clock}));
  }

  ~DaemonBed() {
    if (daemon) {
      daemon->exitRequest().Request(2);
      if (serve.joinable()) serve.join();
      testing::internal::CaptureStdout();  // the end marker
      daemon->Shutdown();
      testing::internal::GetCapturedStdout();
    }
    daemon.reset();
    if (simulator) simulator->Stop();
  }

  // One request; the reply's status, or -1 when no reply came.
  int Status(int32_t code, std::initializer_list<int32_t> words, Message* out = nullptr) {
    Message reply;
    if (client.Call(code, words, reply) != ClientStatus::kOk) return -1;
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
  uint32_t DriveState(int32_t number) {
    Message reply;
    if (Status(337, {number}, &reply) != 0) return 0xFFFFFFFF;
    return LoadU32(reply.data.data());
  }
  void Ctl(const std::vector<std::string>& args) {
    auto r = simulator->Control(args);
    ASSERT_TRUE(r.ok) << r.text;
  }
  uint64_t Requests(uint32_t code) {
    return simulator->WithWorld([code](sim::World& w) {
      auto it = w.counters().perCode.find(code);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }
  size_t RunningSteps() {
    return simulator->WithWorld([](sim::World& w) { return w.controllers()[0].steps.size(); });
  }
  size_t CountLines(const std::string& line) const {
    if (!FileExists(root / "syslog")) return 0;
    size_t n = 0;
    for (const std::string& l : ReadLines(root / "syslog")) n += l == line;
    return n;
  }
  bool HasLine(const std::string& line) const { return CountLines(line) > 0; }

  TempRoot root;
  // Set before starting: a change to the settings record the daemon starts
  // with, and a test journal socket ("unix:PATH").
  std::function<void(OptionsRecord&)> adjustOptions;
  std::string journal;
  ManualClock clock;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Env> env;
  std::unique_ptr<Daemon> daemon;
  std::thread serve;
  ProtocolClient client{7};
  ProtocolServerOptions serverOptions;
  // Before Start: a clock of the test's own for the daemon (none: the
  // system's); it must outlive the bed.
  const TimeSource* daemonClock = nullptr;

 private:
  bool Start(sim::Result<std::unique_ptr<sim::Simulator>> made) {
    setenv("TZ", "UTC", 1);
    for (const char* d : {"var/log", "var/run", "usr/sbin", "etc", "tmp"})
      std::filesystem::create_directories(root / d);
    if (!made.ok()) {
      ADD_FAILURE() << made.message();
      return false;
    }
    simulator = std::move(made.value());
    if (!simulator->Start(root.path()).ok()) {
      ADD_FAILURE() << "simulator did not start";
      return false;
    }
    // Poll cycles every second.
    OptionsRecord options;
    SetDefaultSettings(options);
    options.pollInterval = 1;
    if (adjustOptions) adjustOptions(options);
    OptionsBytes bytes = EncodeOptionsRecord(options);
    WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
    env = std::make_unique<Env>(
        EnvSettings{root.path(), "unix:" + simulator->socketPath(), "file:" + (root / "wall"),
                    "file:" + (root / "syslog"), journal},
        daemonClock ? *daemonClock : SystemClock());
    daemon = std::make_unique<Daemon>(*env, serverOptions);
    OperationTuning tuning;
    tuning.stepPoll = tuning.stopPoll = tuning.invalidPause = std::chrono::milliseconds(5);
    tuning.initBlockBytes = 4096;
    daemon->driver().SetOperationTuning(tuning);
    if (!daemon->Initialize(CommandLine{}) || daemon->OpenListenSocket() != 0) {
      ADD_FAILURE() << "daemon did not start";
      return false;
    }
    // The main loop starts once the database thread has also synchronized
    // the settings with the controller (its first step rewrites the options
    // file, then SMART is switched on the drive records under the database
    // lock). Synchronizing once more here, under the same lock, orders that
    // switch before the main loop for ThreadSanitizer too.
    const auto written = OptionsWritten();
    daemon->StartDatabaseThread();
    if (!WaitFor(
            [&] { return daemon->flags().databaseReady.load() && OptionsWritten() != written; })) {
      ADD_FAILURE() << "no database";
      return false;
    }
    daemon->settings().SyncSettingsWithController([this](const std::function<void()>& section) {
      std::lock_guard<DatabaseMutex> hold(daemon->database().mutex());
      section();
    });
    serve = std::thread([this] { daemon->Serve(); });
    if (!WaitFor([&] {
          return client.Connect("127.0.0.1", uint16_t(root.port()), Timeout(200)) ==
                 ClientStatus::kOk;
        })) {
      ADD_FAILURE() << "no connection";
      return false;
    }
    int32_t status = -1;
    if (client.Register(status) != ClientStatus::kOk) {
      ADD_FAILURE() << "not registered";
      return false;
    }
    return true;
  }
  std::pair<int64_t, int64_t> OptionsWritten() const {
    struct stat st {};
    if (::stat((root / "usr/sbin/options").c_str(), &st) != 0) return {0, 0};
    return {int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  }
};

}  // namespace orvik::test
