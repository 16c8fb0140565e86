#include "core/daemon.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "core/pid_file.h"

namespace orvik {

Daemon::Daemon(Env& env) : env_(env), log_(env), driver_(env, log_, flags_) {}

Daemon::~Daemon() {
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
  log_.SetControllerType(driver_.GetControllerType());
  if (!WritePidFile(env_.Map(path::kPidFile), int(::getpid()))) {
    log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR, "Error in own process id creation");
    return false;
  }
  log_.LogMessage("Orvik", __LINE__, SEVERITY_INFO, "%s IDE monitoring started",
                  ProductWord(log_.controllerType()));
  return true;
}

void Daemon::StartDatabaseThread() {
  databaseThread_ = std::thread([this] { DatabaseThreadMain(); });
}

void Daemon::DatabaseThreadMain() { flags_.databaseReady.store(true); }

int Daemon::Serve() {
  for (;;) {
    int status;
    if (exitRequest_.Pending(status)) return status;
    pollfd fds[2] = {{exitRequest_.signalFd(), POLLIN, 0}, {exitRequest_.eventFd(), POLLIN, 0}};
    ::poll(fds, 2, 5000);
  }
}

void Daemon::Shutdown() {
  if (shutdownDone_.exchange(true)) return;
  std::fputs("***************************EndOfOrvik\n", stdout);
  std::fflush(stdout);
  driver_.CloseDriver();
  log_.LogMessage("Orvik", __LINE__, SEVERITY_INFO, "%s IDE monitoring is shutting down",
                  ProductWord(log_.controllerType()));
  RemovePidFile(env_.Map(path::kPidFile));
  log_.CloseTraceFile();
  if (databaseThread_.joinable()) databaseThread_.join();
}

}  // namespace orvik
