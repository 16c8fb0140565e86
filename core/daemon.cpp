/*
 * Builds the daemon from its parts and drives its life: initialization, the first database build
 * on a thread of its own, the main loop and the shutdown. The server gets the handler groups
 * wrapped in LockedGroup, so requests and the locked sections of the database thread exclude each
 * other through the one database mutex. An exit request wakes the server through two descriptors
 * and ends its loop through the stopRequested hook, which also carries the exit status back to
 * Serve().
 */
#include "core/daemon.h"

#include <unistd.h>

#include <cstdio>

namespace orvik {
namespace {

// The server's deadlines and timers run on the Env's clock.
ProtocolServerOptions OnClock(ProtocolServerOptions options, const TimeSource& clock) {
  options.server.clock = &clock;
  return options;
}

}  // namespace

// The exit callback handed to parts_ uses exitRequest_, which works because exitRequest_ is
// declared, and so constructed, before parts_.
Daemon::Daemon(Env& env, ProtocolServerOptions serverOptions)
    : env_(env),
      log_(env),
      alerts_(env, log_),
      parts_(env, log_, &alerts_, [this](int status) { exitRequest_.Request(status); }),
      flags_(parts_.flags()),
      events_(parts_.events()),
      activityLog_(parts_.activityLog()),
      database_(parts_.database()),
      driver_(parts_.driver()),
      settings_(parts_.settings()),
      builder_(parts_.builder()),
      server_(log_, flags_, ProtocolServer::LoadSettings(env.paths(), log_),
              OnClock(std::move(serverOptions), env.clock())) {
  // The cycle is added here and not by the parts' constructor because its links belong to server_,
  // which is built after the parts.
  parts_.AddPollCycle({server_.registry(), server_.refreshTimer()});
  // The server keeps using the wrappers, so each lives in its own allocation: its address stays
  // the same when the vector grows.
  for (RequestGroup* group : parts_.handlerGroups().InDispatchOrder()) {
    lockedGroups_.push_back(std::make_unique<LockedGroup>(*group, database_.mutex()));
    server_.AddGroup(*lockedGroups_.back());
  }
  server_.AddWakeDescriptor(exitRequest_.signalFd());
  server_.AddWakeDescriptor(exitRequest_.eventFd());
  MainLoopHooks hooks;
  hooks.pollInterval = [this] { return settings_.Current().pollInterval; };
  hooks.runPollCycle = [this] { parts_.RunPollCycle(); };
  // exitStatus_ changes only when an exit is pending; a loop that ends for another reason leaves
  // the 0 set by Serve().
  hooks.stopRequested = [this] {
    int status;
    if (!exitRequest_.Pending(status)) return false;
    exitStatus_ = status;
    return true;
  };
  server_.SetHooks(std::move(hooks));
}

Daemon::~Daemon() {
  parts_.StopPollCycle();
  alerts_.Stop();
  if (databaseThread_.joinable()) databaseThread_.join();
}

bool Daemon::Initialize(const CommandLine& commandLine) {
  log_.SetTrace(commandLine.traceMode, commandLine.traceMask);
  env_.system().OpenSyslog("Quorbyte Orvik");
  if (driver_.DetectDriver() == DRIVER_KIND_NONE) {
    log_.TraceMessage(TRACE_ERRORS, "Driver is not loaded\n");
    log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR, "Driver is not loaded");
    return false;
  }
  driver_.GetDriverInfo();
  // Must come before the activity log size is set, which is read from the loaded record.
  settings_.LoadSettings();
  alerts_.Configure();
  activityLog_.SetActivityLogSize(settings_.Current().activityLogSize);
  activityLog_.RecoverAtStart();
  log_.SetControllerType(driver_.GetControllerType().type);
  if (pidFile_.Create(env_.Map(path::kPidFile), int(::getpid())) != 0) {
    log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR, "Error in own process id creation");
    return false;
  }
  log_.LogMessage("Orvik", __LINE__, SEVERITY_INFO, "%s IDE monitoring started",
                  ProductWord(log_.controllerType()));
  return true;
}

int Daemon::OpenListenSocket() { return server_.OpenListenSocket(); }

void Daemon::StartDatabaseThread() {
  databaseThread_ = std::thread([this] { DatabaseThreadMain(); });
}

void Daemon::DatabaseThreadMain() {
  const DriverResult built = builder_.RunFirstBuild();
  // Done after a failed build too, so neither the poll cycle nor whoever waits for the notice
  // hangs on it.
  parts_.pollCycle().Wake();
  if (readyNotice_) readyNotice_();
  if (!built.ok() || !database_.IrcdMajorAbove2()) return;
  // Only the SMART switch writes drive records the poll cycle reads; the
  // file write runs without the lock, so the first requests do not wait.
  settings_.SyncSettingsWithController([this](const std::function<void()>& section) {
    std::lock_guard<DatabaseMutex> hold(database_.mutex());
    section();
  });
}

int Daemon::Serve() {
  exitStatus_ = 0;
  int status;
  // An exit requested before the loop starts ends the daemon without serving.
  if (exitRequest_.Pending(status)) return status;
  server_.Run();
  return exitStatus_;
}

void Daemon::Shutdown() {
  // A second caller returns at once, even while the first is still shutting down.
  if (shutdownDone_.exchange(true)) return;
  std::fputs("***************************EndOfOrvik\n", stdout);
  std::fflush(stdout);
  parts_.StopPollCycle();
  alerts_.Stop();
  settings_.WaitForBackgroundWrites();
  // Without the database lock: closing waits for the driver's workers.
  driver_.CloseDriver();
  log_.LogMessage("Orvik", __LINE__, SEVERITY_INFO, "%s IDE monitoring is shutting down",
                  ProductWord(log_.controllerType()));
  pidFile_.Remove(env_.Map(path::kPidFile));
  log_.CloseTraceFile();
  server_.Close();
  // Join before taking the lock: the thread may still need the database mutex for its settings
  // section, and holding it here while waiting would deadlock.
  if (databaseThread_.joinable()) databaseThread_.join();
  std::lock_guard<DatabaseMutex> hold(database_.mutex());
  builder_.ClearDatabase(true);
}

}  // namespace orvik
