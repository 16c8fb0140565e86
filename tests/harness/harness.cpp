/*
 * Runs the simulator and the daemon as real processes below a temporary root, with the file and
 * polling helpers that tests need around them. ChildProcess forks, signals and reaps a direct
 * child; the simulator is driven through a Unix socket in the root, and the daemon learns root,
 * socket and output files from environment variables. The running daemon is not the process
 * launched here, so this process becomes a subreaper and finds it in /proc. Waits for exits,
 * sockets and process states poll through WaitFor, and a pid once reaped is not signalled again.
 */
#include "tests/harness/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sim_link_codec.h"

extern char** environ;

namespace orvik::test {

// The condition is tested before the first sleep and once more when the deadline has passed, so
// even a zero deadline tests it. It runs on the calling thread, and one that blocks is not
// interrupted.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A file that cannot be opened reads as an empty string; use FileExists to tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

namespace {

// Port 0 in the zeroed address makes the kernel choose a free port, which getsockname reads back.
// Closing the socket leaves the number for another process to bind.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void RemoveTree(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d) {
    while (dirent* e = ::readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      std::string child = path + "/" + e->d_name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a directory is unlinked itself and its
      // target keeps its contents.
      if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(child);
      else
        ::unlink(child.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged while they are
// used. The closing null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// An inherited variable is left out when `extra` sets the same name: with ORVIK_ROOT=/a inherited
// and ORVIK_ROOT=/b in `extra`, the child sees only /b.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) overridden = true;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Empty when the deadline passes and also when waitpid fails, as for a pid that is not a child. A
// process ended by a signal gives exited false and status -1.
std::optional<ProcessResult> WaitPid(pid_t pid, std::chrono::milliseconds deadline) {
  std::optional<ProcessResult> result;
  WaitFor(
      [&] {
        int st;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
          ProcessResult p;
          p.exited = WIFEXITED(st);
          p.status = p.exited ? WEXITSTATUS(st) : -1;
          result = p;
          return true;
        }
        return r < 0;  // not our child any more
      },
      deadline);
  return result;
}

}  // namespace

// Orphaned descendants are then reparented to this process instead of init, which is what lets
// waitpid collect a daemon whose launcher has exited.
void EnableSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/orvik-test-XXXXXX";
  path_ = ::mkdtemp(tmpl);
  // Parents stand before their children, since mkdir creates one level at a time.
  for (const char* d : {"var", "var/log", "var/run", "usr", "usr/sbin", "etc", "proc", "proc/scsi",
                        "dev", "tmp", "run"})
    ::mkdir((path_ + "/" + d).c_str(), 0755);
  port_ = FreePort();
  WriteFile(path_ + "/etc/ClientPort.dat", "ClientPort=" + std::to_string(port_) + "\n");
}

TempRoot::~TempRoot() {
  // Setting ORVIK_KEEP_TEST_ROOT to any value, even an empty one, keeps the tree for inspection.
  if (!std::getenv("ORVIK_KEEP_TEST_ROOT")) RemoveTree(path_);
}

std::string BinPath(const std::string& program) {
  return std::string(ORVIK_BIN_DIR) + "/" + program;
}
std::string SourcePath(const std::string& relative) {
  return std::string(ORVIK_SOURCE_DIR) + "/" + relative;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argvIn,
                         const std::vector<std::string>& env, const std::string& stdoutPath,
                         const std::string& stderrPath, const std::string& workDir) {
  // The argument and environment arrays are made before the fork: in a child forked from a
  // threaded process, allocating could block on a lock that another thread held.
  std::vector<std::string> argv = argvIn;
  std::vector<std::string> envAll = MergedEnvironment(env);
  auto cargv = CStrings(argv);
  auto cenv = CStrings(envAll);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    // The output files are opened before the chdir, so relative paths count from the parent's
    // directory and not from workDir.
    int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Start has already returned true in the parent by the time this or execve can fail; the
    // caller learns of it from Wait as exit status 126 or 127.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    // The signal mask survives execve. Clearing it keeps a signal blocked in the test process,
    // such as SIGTERM, from being blocked in the program too.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  pid_ = pid;
  reaped_ = false;
  return true;
}

// The result is handed out once, as the child is gone after that. After a timeout the child still
// counts as running and Wait can be called again.
std::optional<ProcessResult> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (pid_ < 0 || reaped_) return std::nullopt;
  auto r = WaitPid(pid_, deadline);
  if (r) reaped_ = true;
  return r;
}

void ChildProcess::Signal(int signo) {
  // The kernel may give a reaped pid to another process, so nothing is sent after that.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signo);
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  WaitPid(pid_, std::chrono::milliseconds(5000));
  reaped_ = true;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds deadline) {
  char tmpl[] = "/tmp/orvik-run-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  RunResult result;
  {
    ChildProcess p;
    if (!p.Start(argv, env, dir + "/out", dir + "/err")) return result;
    auto r = p.Wait(deadline);
    if (r && r->exited) result.status = r->status;
    // Does nothing after a normal exit. After a timeout it ends the program before its output is
    // read, and the result keeps its default status.
    p.Kill();
  }
  result.out = ReadFile(dir + "/out");
  result.err = ReadFile(dir + "/err");
  RemoveTree(dir);
  return result;
}

std::string SimProcess::socketPath() const { return root_ / "run/orvik-sim.sock"; }

// A socket file from an earlier run is removed first, so the probe can only connect to one made
// afterwards. True means that a connection succeeded, not just that the process was forked.
bool SimProcess::Start(const std::string& scenarioPath) {
  ::unlink(socketPath().c_str());
  if (!process_.Start({BinPath("orvik-sim"), "serve", "--root", root_.path(), "--scenario",
                       scenarioPath, "--socket", socketPath()},
                      {}, root_ / "orvik-sim.stdout", root_ / "orvik-sim.stderr"))
    return false;
  return WaitFor([&] {
    int fd = simlink::ConnectUnix(socketPath());
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
}

void SimProcess::Stop() {
  // A stopped process does not act on SIGTERM until it is continued, so a stalled simulator is
  // resumed first.
  Resume();
  process_.Signal(SIGTERM);
  if (!process_.Wait(std::chrono::milliseconds(5000))) process_.Kill();
}

void SimProcess::Kill() { process_.Kill(); }

char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain spaces or ")", so the last one
  // is searched for. In "12 (a) b) S 1" the state S is two characters after it. 0 means that no
  // state could be read.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool SimProcess::Stall() {
  if (pid() <= 0) return false;
  process_.Signal(SIGSTOP);
  // SIGSTOP takes effect some time after kill returns; waiting for state T ensures that the
  // simulator has really stopped when the test goes on.
  return WaitFor([&] { return ProcessState(pid()) == 'T'; });
}

void SimProcess::Resume() { process_.Signal(SIGCONT); }

bool SimProcess::FailRequests(int code, int count) {
  return Ctl({"fail-requests", std::to_string(code), std::to_string(count)}).first;
}

// Each command uses its own connection for one request and one reply. A failure of the link comes
// back as false with a text, just like a command the simulator refuses.
std::pair<bool, std::string> SimProcess::Ctl(const std::vector<std::string>& args) {
  int fd = simlink::ConnectUnix(socketPath());
  if (fd < 0) return {false, "no simulator"};
  simlink::Request r;
  r.op = simlink::Op::kControl;
  r.args = args;
  Bytes body;
  bool ok = simlink::WriteFrame(fd, simlink::EncodeRequest(r)) && simlink::ReadFrame(fd, body);
  ::close(fd);
  if (!ok) return {false, "link failed"};
  auto reply = simlink::DecodeReply(body);
  if (!reply) return {false, "bad reply"};
  return {reply->result == 0, reply->text};
}

DaemonProcess::~DaemonProcess() { Kill(); }

std::vector<std::string> DaemonProcess::Environment() const {
  std::vector<std::string> env = {"ORVIK_ROOT=" + root_.path(),
                                  "ORVIK_WALL=file:" + (root_ / "wall.txt"),
                                  "ORVIK_SYSLOG=file:" + (root_ / "syslog.txt")};
  // Without a simulator socket the variable is still set, to a path in the root that nothing here
  // creates.
  env.push_back("ORVIK_DRIVER=unix:" +
                (simSocket_.empty() ? root_ / "run/no-simulator.sock" : simSocket_));
  return env;
}

int DaemonProcess::Launch(const std::vector<std::string>& args) {
  // Must come before the launch, or a daemon orphaned by its launcher would go to another parent
  // and DaemonPid would not find it.
  EnableSubreaper();
  std::vector<std::string> argv = {BinPath("orvikd")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess launcher;
  if (!launcher.Start(argv, Environment(), root_ / "orvikd.stdout", root_ / "orvikd.stderr"))
    return -1;
  // The launcher has the daemon's name and this process as parent, so its pid is noted to keep
  // DaemonPid from taking it for the daemon.
  seen_.push_back(launcher.pid());
  launched_ = true;
  auto r = launcher.Wait(std::chrono::milliseconds(10000));
  daemonPid_ = -1;
  reaped_ = false;
  // This is the launcher's exit status, not the daemon's; -1 also stands for a timeout or an end
  // by a signal.
  return r && r->exited ? r->status : -1;
}

// The first pid found is kept until the next Launch. The daemon matches only once its launcher has
// exited and it has become a child of this process.
pid_t DaemonProcess::DaemonPid(std::chrono::milliseconds deadline) {
  if (daemonPid_ > 0) return daemonPid_;
  pid_t self = ::getpid();
  WaitFor(
      [&] {
        DIR* d = ::opendir("/proc");
        if (!d) return false;
        while (dirent* e = ::readdir(d)) {
          // Names that are not numbers, such as "self", give 0 and are skipped.
          pid_t pid = pid_t(std::atoi(e->d_name));
          if (pid <= 0) continue;
          bool known = false;
          for (pid_t s : seen_) known = known || s == pid;
          if (known) continue;
          std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
          size_t open = stat.find('('), close = stat.rfind(')');
          if (open == std::string::npos || close == std::string::npos) continue;
          // For "42 (orvikd) S 7" the parentheses are at 3 and 10, which gives the six characters
          // "orvikd"; the scan after them reads state S and parent 7.
          std::string comm = stat.substr(open + 1, close - open - 1);
          int ppid = 0;
          char state;
          if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
          if (comm == "orvikd" && ppid == self) {
            daemonPid_ = pid;
            break;
          }
        }
        ::closedir(d);
        return daemonPid_ > 0;
      },
      deadline);
  // Remembered so that a search after another Launch does not return this daemon again.
  if (daemonPid_ > 0) seen_.push_back(daemonPid_);
  return daemonPid_;
}

std::optional<ProcessResult> DaemonProcess::WaitExit(std::chrono::milliseconds deadline) {
  if (DaemonPid() <= 0 || reaped_) return std::nullopt;
  auto r = WaitPid(daemonPid_, deadline);
  if (r) reaped_ = true;
  return r;
}

std::optional<ProcessResult> DaemonProcess::Stop() {
  // The stop command is also a child named orvikd, but RunProgram reaps it before WaitExit may
  // search for the daemon. Its own status is ignored; the daemon's exit is the result.
  RunProgram({BinPath("orvikd"), "stop"}, Environment());
  return WaitExit();
}

std::optional<ProcessResult> DaemonProcess::Interrupt() {
  if (DaemonPid() <= 0 || reaped_) return std::nullopt;
  ::kill(daemonPid_, SIGINT);
  return WaitExit();
}

void DaemonProcess::Kill() {
  // A daemon whose pid was never asked for is looked up now, for at most a second, so that it does
  // not outlive the test.
  if (launched_ && daemonPid_ <= 0) DaemonPid(std::chrono::milliseconds(1000));
  if (daemonPid_ <= 0 || reaped_) return;
  ::kill(daemonPid_, SIGKILL);
  WaitPid(daemonPid_, std::chrono::milliseconds(5000));
  reaped_ = true;
}

std::string DaemonProcess::LogPath() const { return root_ / "var/log/Orvik.log"; }

}  // namespace orvik::test
