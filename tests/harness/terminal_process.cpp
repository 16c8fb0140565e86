/*
 * Runs a child program on a pseudo-terminal and lets the test read and type at the master end.
 * Start has to succeed before the other calls are of use: it forks the child and keeps its pid and
 * the master descriptor. Output is gathered when the test asks for it, since output(), WaitOutput
 * and Wait go through Drain, which moves what is ready into output_. Wait and the destructor share
 * reaped_, so a pid already collected is not signalled again.
 */
#include "tests/harness/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace orvik::test {

TerminalProcess::~TerminalProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalProcess::Start(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int rows, int columns) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
  const std::string slave = ::ptsname(master_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> vars = env;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setsid();
    // After setsid the child has no controlling terminal. Taking the slave as one is what turns
    // typed control keys into signals for the program.
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0) ::_exit(126);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (std::string& v : vars) ::putenv(v.data());
    // The signal mask survives execv, so signals blocked in the test process would stay blocked in
    // the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  pid_ = pid;
  return true;
}

void TerminalProcess::Drain() {
  char buffer[4096];
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The zero time-out makes this a look without waiting, so the read below does not block on a
    // silent program.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    output_.append(buffer, size_t(n));
  }
}

const std::string& TerminalProcess::output() {
  Drain();
  return output_;
}

bool TerminalProcess::WaitOutput(const std::function<bool(const std::string&)>& condition,
                                 std::chrono::milliseconds deadline) {
  return WaitFor([&] { return condition(output()); }, deadline);
}

void TerminalProcess::Type(const std::string& keys) {
  if (::write(master_, keys.data(), keys.size()) < 0) return;
}

std::optional<ProcessResult> TerminalProcess::Wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  std::optional<ProcessResult> result;
  WaitFor(
      [&] {
        Drain();
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        result = ProcessResult{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        return true;
      },
      deadline);
  if (result) {
    reaped_ = true;
    // Output written just before the exit can arrive after the Drain inside the loop.
    Drain();
  }
  return result;
}

}  // namespace orvik::test
