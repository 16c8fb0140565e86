#include "core/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/command_line.h"
#include "core/daemon.h"
#include "core/daemonize.h"
#include "core/pid_file.h"
#include "core/readiness.h"
#include "log/message_log.h"

namespace orvik {
namespace {

int RunStopCommand(const Paths& paths) {
  std::string pidPath = paths.Map(path::kPidFile);
  PidFileCheck check = CheckPidFile(pidPath);
  if (check.pid <= 0) {
    // A daemon whose pid file was lost still holds its lock.
    if (int holder = FindPidFileLockHolder(pidPath); holder > 0) {
      ::kill(holder, SIGINT);
      RemovePidFile(pidPath);
      return 0;
    }
    std::fputs("Orvik communication failure\n", stderr);
    RemovePidFile(pidPath);
    return 1;
  }
  // The number of a daemon that died may by now belong to any process:
  // only one that holds the file's lock, or an orvikd from before the
  // lock, is signalled.
  if (check.owner == PidFileOwner::kLockedByOther) {
    std::fprintf(stderr,
                 "Orvik pid file %s names process %d, but process %d holds its lock: nothing "
                 "signalled\n",
                 pidPath.c_str(), check.pid, check.lockHolder);
    return 1;
  }
  if (check.owner == PidFileOwner::kStale) {
    std::fprintf(stderr,
                 "Orvik is not running: process %d named by %s is not orvikd; removed the stale "
                 "pid file\n",
                 check.pid, pidPath.c_str());
  } else {
    ::kill(check.pid, SIGINT);
  }
  RemovePidFile(pidPath);
  return 0;
}

// Scripts rely on the refusal itself; the log says whether it was needed.
void LogRefusedStart(const EnvSettings& settings, const PidFileCheck& check) {
  Env env(settings);
  env.system().OpenSyslog("Quorbyte Orvik");
  MessageLog log(env);
  if (check.pid <= 0 && check.lockHolder > 0)
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                   "Start refused: process %d, a running orvikd, holds the pid file's lock",
                   check.lockHolder);
  else if (check.pid <= 0)
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                   "Start refused: another start holds the pid file's lock");
  else if (check.owner == PidFileOwner::kStale)
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                   "Start refused: the pid file names process %d, which is not orvikd; the pid "
                   "file is stale (run 'orvikd stop' to remove it)",
                   check.pid);
  else
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                   "Start refused: the pid file names process %d, a running orvikd; the pid file "
                   "is not stale",
                   check.pid);
}

// Under a supervisor: no fork and no new session, the descriptors it gave
// stay; the rest of daemonizing still applies.
bool StayInForeground() {
  ::umask(022);
  return ::chdir("/") == 0;
}

}  // namespace

int OrvikdMain(int argc, char** argv) {
  // --help and --version only print: any user may ask for them.
  CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.action == CommandAction::kHelp) {
    PrintUsage(argv[0]);
    return 0;
  }
  if (commandLine.action == CommandAction::kLongVersion) {
    std::printf("orvikd %d.%d-%d\n", kProgramMajor, kProgramMinor, kProgramBuild);
    return 0;
  }
  if (::geteuid() != 0) {
    std::fputs("Try as root\n", stdout);
    return 1;
  }
  EnvSettings settings = EnvSettings::FromEnvironment();
  Paths paths(settings.root);
  if (commandLine.action == CommandAction::kStop) return RunStopCommand(paths);
  if (commandLine.action == CommandAction::kVersion) {
    std::printf("Version %d.%d-%d\n", kProgramMajor, kProgramMinor, kProgramBuild);
    return 0;
  }
  // The lock decides before anything is opened or touched: of two starts at
  // once one runs, the other is refused here. A pid file naming a process
  // blocks a start as before, checked again under the lock.
  const std::string pidPath = paths.Map(path::kPidFile);
  auto refuse = [&](const PidFileCheck& check) {
    std::fprintf(stderr, "Orvik is already running. run '%s -stop' to stop.\n", argv[0]);
    LogRefusedStart(settings, check);
    return 2;
  };
  PidFileCheck running = CheckPidFile(pidPath);
  if (running.pid > 0) return refuse(running);
  PidFileClaim claim;
  const int claimed = claim.Take(pidPath);
  running = CheckPidFile(pidPath);
  if (running.pid > 0) return refuse(running);
  running.lockHolder = FindPidFileLockHolder(pidPath);
  if (claimed == EWOULDBLOCK || running.lockHolder > 0) return refuse(running);
  if (!(commandLine.foreground ? StayInForeground() : Daemonize(claim.fd()))) return 255;
  ::signal(SIGPIPE, SIG_IGN);

  Env env(settings);
  Daemon daemon(env);
  if (commandLine.foreground) daemon.SetReadyNotice(NotifyReady);
  // In the foreground a person or a supervisor watches the terminal: say
  // why the start ends there, beside the log line.
  auto whyItEnds = [&](const char* why) {
    if (commandLine.foreground)
      std::fprintf(stderr, "orvikd: %s; %s says more\n", why, paths.Map(path::kLogFile).c_str());
  };
  if (!daemon.Initialize(commandLine)) {
    whyItEnds("not started: no driver answered, or the pid file could not be written");
    return 3;
  }
  if (daemon.OpenListenSocket() < 0) {
    whyItEnds("not started: the management port could not be opened (in use by another program?)");
    daemon.Shutdown();
    return 5;
  }
  daemon.StartDatabaseThread();
  int status = daemon.Serve();
  daemon.Shutdown();
  return status;
}

}  // namespace orvik
