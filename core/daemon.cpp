#include "core/daemon.h"

#include <unistd.h>

#include <cstdio>

namespace orvik {

Daemon::Daemon(Env& env, ProtocolServerOptions serverOptions)
    : env_(env),
      log_(env),
      alerts_(env, log_),
      activityLog_(env.paths(), &log_),
      database_(flags_),
      driver_(env, log_, flags_),
      settingsHooks_(driver_, &activityLog_),
      settings_(env.paths(), log_, flags_, settingsHooks_, &events_),
      builder_(database_, driver_, flags_),
      server_(log_, flags_, ProtocolServer::LoadSettings(env.paths(), log_), serverOptions),
      pollOperations_(driver_, builder_),
      pollCycle_(PollCycleContext{pollOperations_, database_, flags_,
                                  [this] { return settings_.Current(); }, server_.registry(),
                                  server_.refreshTimer(), log_, events_, &alerts_}),
      handlerContext_{
          database_,     driver_, settings_, activityLog_, events_, driver_.eventLogCache(),
          progressLock_, flags_,  log_,      env_,         &alerts_},
      handlerGroups_(handlerContext_) {
  events_.SetObserver([this](const OperationEvent& e) { alerts_.ObserveRingEvent(e); });
  pollCycle_.driverWatch().SetObserver([this](const DriverLinkChange& change) {
    alerts_.Raise(change.lost ? MakeDriverLostAlert(change.since) : MakeDriverRestoredAlert());
  });
  DriverServices services;
  services.database = &database_;
  services.events = &events_;
  services.activityLog = &activityLog_;
  services.progressLock = &progressLock_;
  services.settings = &settings_;
  services.requestExit = [this](int status) { exitRequest_.Request(status); };
  driver_.Connect(services);
  driver_.SetDatabaseRefresher(&builder_);

  for (RequestGroup* group : handlerGroups_.InDispatchOrder()) {
    lockedGroups_.push_back(std::make_unique<LockedGroup>(*group, database_.mutex()));
    server_.AddGroup(*lockedGroups_.back());
  }
  server_.AddWakeDescriptor(exitRequest_.signalFd());
  server_.AddWakeDescriptor(exitRequest_.eventFd());
  MainLoopHooks hooks;
  hooks.pollInterval = [this] { return settings_.Current().pollInterval; };
  hooks.runPollCycle = [this] {
    pollCycle_.RunPollCycle();
    if (!flags_.databaseReady.load() || shutdownDone_.load()) return;
    std::lock_guard<DatabaseMutex> hold(database_.mutex());
    alerts_.AfterPollCycle(database_);
  };
  hooks.stopRequested = [this] {
    int status;
    if (!exitRequest_.Pending(status)) return false;
    exitStatus_ = status;
    return true;
  };
  server_.SetHooks(std::move(hooks));
}

Daemon::~Daemon() {
  pollCycle_.Stop();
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
  settings_.LoadSettings();
  alerts_.Configure();
  activityLog_.SetActivityLogSize(settings_.Current().activityLogSize);
  activityLog_.RecoverAtStart();
  log_.SetControllerType(driver_.GetControllerType());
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
  int result = builder_.RunFirstBuild();
  pollCycle_.Wake();
  if (readyNotice_) readyNotice_();
  if (result != 0 || !database_.IrcdMajorAbove2()) return;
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
  if (exitRequest_.Pending(status)) return status;
  server_.Run();
  return exitStatus_;
}

void Daemon::Shutdown() {
  if (shutdownDone_.exchange(true)) return;
  std::fputs("***************************EndOfOrvik\n", stdout);
  std::fflush(stdout);
  pollCycle_.Stop();
  alerts_.Stop();
  settings_.WaitForBackgroundWrites();
  // Without the database lock: closing waits for the driver's workers.
  driver_.CloseDriver();
  log_.LogMessage("Orvik", __LINE__, SEVERITY_INFO, "%s IDE monitoring is shutting down",
                  ProductWord(log_.controllerType()));
  pidFile_.Remove(env_.Map(path::kPidFile));
  log_.CloseTraceFile();
  server_.Close();
  if (databaseThread_.joinable()) databaseThread_.join();
  std::lock_guard<DatabaseMutex> hold(database_.mutex());
  builder_.ClearDatabase(true);
}

}  // namespace orvik
