#include "core/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "core/command_line.h"
#include "core/daemon.h"
#include "core/daemonize.h"
#include "core/pid_file.h"
#include "log/message_log.h"

namespace orvik {
namespace {

int RunStopCommand(const Paths& paths) {
  std::string pidPath = paths.Map(path::kPidFile);
  int pid = ReadPidFile(pidPath);
  if (pid <= 0) {
    std::fputs("Orvik communication failure\n", stderr);
    RemovePidFile(pidPath);
    return 1;
  }
  ::kill(pid, SIGINT);
  RemovePidFile(pidPath);
  return 0;
}

}  // namespace

int OrvikdMain(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fputs("Try as root\n", stdout);
    return 1;
  }
  CommandLine commandLine = ParseCommandLine(argc, argv);
  EnvSettings settings = EnvSettings::FromEnvironment();
  Paths paths(settings.root);
  if (commandLine.action == CommandAction::kStop) return RunStopCommand(paths);
  if (commandLine.action == CommandAction::kVersion) {
    std::printf("Version %d.%d-%d\n", kProgramMajor, kProgramMinor, kProgramBuild);
    return 0;
  }
  if (ReadPidFile(paths.Map(path::kPidFile)) > 0) {
    std::fprintf(stderr, "Orvik is already running. run '%s -stop' to stop.\n", argv[0]);
    return 2;
  }
  if (!Daemonize()) return 255;
  ::signal(SIGPIPE, SIG_IGN);

  Env env(settings);
  Daemon daemon(env);
  if (!daemon.Initialize(commandLine)) return 3;
  if (daemon.OpenListenSocket() < 0) {
    daemon.Shutdown();
    return 5;
  }
  daemon.StartDatabaseThread();
  int status = daemon.Serve();
  daemon.Shutdown();
  return status;
}

}  // namespace orvik
