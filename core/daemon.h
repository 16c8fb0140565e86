// The daemon context: every piece of the running daemon's state, owned by
// one object so a test can build a whole daemon in-process.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "common/daemon_flags.h"
#include "core/command_line.h"
#include "core/exit_request.h"
#include "driver/driver_facade.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

class Daemon {
 public:
  explicit Daemon(Env& env);
  ~Daemon();

  // The initialization sequence: trace settings, system log, driver
  // detection, driver information, settings, controller type, pid file and
  // the "started" message. false: the daemon must exit 3.
  bool Initialize(const CommandLine& commandLine);

  // Starts the database thread (first build, then databaseReady).
  void StartDatabaseThread();

  // Serves until an exit is requested; returns the exit status.
  int Serve();

  // The shutdown sequence; runs at most once whoever calls it.
  void Shutdown();

  Env& env() { return env_; }
  MessageLog& log() { return log_; }
  DaemonFlags& flags() { return flags_; }
  ExitRequest& exitRequest() { return exitRequest_; }
  DriverFacade& driver() { return driver_; }

 private:
  void DatabaseThreadMain();

  Env& env_;
  MessageLog log_;
  DaemonFlags flags_;
  ExitRequest exitRequest_;
  DriverFacade driver_;
  std::atomic<bool> shutdownDone_{false};
  std::thread databaseThread_;
};

}  // namespace orvik
