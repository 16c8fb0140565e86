// Real processes in a temporary root: start and stop orvik-sim and orvikd,
// wait on conditions with deadlines, and end everything a test started,
// even when it fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

// A fresh directory tree standing in for "/", with a free TCP port in its
// etc/ClientPort.dat. Removed again at the end of the test.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  int port() const { return port_; }

 private:
  std::string path_;
  int port_ = 0;
};

// Where the binaries of this build are.
std::string BinPath(const std::string& program);
std::string SourcePath(const std::string& relative);

struct ProcessResult {
  bool exited = false;
  int status = -1;  // exit status, or -1 when killed by a signal
};

// A child process with its output in files; killed at destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // env entries "NAME=value" are added to the test's own environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stdoutPath, const std::string& stderrPath,
             const std::string& workDir = "");
  pid_t pid() const { return pid_; }
  std::optional<ProcessResult> Wait(std::chrono::milliseconds deadline);
  void Signal(int signo);
  void Kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs a program to its end (with a deadline) and returns status and output.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));

// The state letter of /proc/PID/stat ('R', 'S', 'T' stopped, 'Z'...), or 0.
char ProcessState(pid_t pid);

// The simulated controller serving a scenario below a root.
class SimProcess {
 public:
  explicit SimProcess(const TempRoot& root) : root_(root) {}
  ~SimProcess() { Stop(); }
  bool Start(const std::string& scenarioPath);
  // Ends it (a stalled one is resumed first, so it can end in order).
  void Stop();
  // SIGKILL, as a driver that vanishes: its socket stays, nobody answers.
  // Start serves again.
  void Kill();
  std::string socketPath() const;
  pid_t pid() const { return process_.pid(); }
  // A control command; returns (ok, output text).
  std::pair<bool, std::string> Ctl(const std::vector<std::string>& args);

  // Fault injection. Stall: SIGSTOP, returning once the process is stopped,
  // so every driver request from then on waits without an answer; Resume
  // undoes it. FailRequests: the next `count` requests with command `code`
  // (0: any) fail.
  bool Stall();
  void Resume();
  bool FailRequests(int code, int count);

 private:
  const TempRoot& root_;
  ChildProcess process_;
};

// orvikd in the root, talking to the simulator (when given) through its
// socket. The test process is a child subreaper, so the daemonized child's
// exit status is seen here.
class DaemonProcess {
 public:
  explicit DaemonProcess(const TempRoot& root, std::string simSocket = "")
      : root_(root), simSocket_(std::move(simSocket)) {}
  ~DaemonProcess();

  std::vector<std::string> Environment() const;
  // Runs `orvikd args...`; the launcher exits at once, the daemon goes on.
  // Returns the launcher's exit status.
  int Launch(const std::vector<std::string>& args = {});
  // The daemonized child, once it shows up (also as a zombie).
  pid_t DaemonPid(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
  std::optional<ProcessResult> WaitExit(
      std::chrono::milliseconds deadline = std::chrono::milliseconds(15000));
  // `orvikd stop`, then waits for the daemon's exit.
  std::optional<ProcessResult> Stop();
  // SIGINT, then waits for the daemon's exit.
  std::optional<ProcessResult> Interrupt();
  // SIGKILL: the crash at the worst moment. The root stays for a restart
  // with Launch().
  void Kill();
  std::string LogPath() const;

 private:
  const TempRoot& root_;
  std::string simSocket_;
  pid_t daemonPid_ = -1;
  bool reaped_ = false;
  bool launched_ = false;
  std::vector<pid_t> seen_;
};

void EnableSubreaper();

}  // namespace orvik::test
