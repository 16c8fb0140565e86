/*
 * Gives the console its terminal over the process's standard streams. The first wait for a key
 * blocks the watched signals, opens a descriptor that reports them and, on a terminal, turns off
 * line input and echo. One poll then watches signals and keys together, and the destructor undoes
 * what was set up.
 */
#include "client/stdin_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace orvik {

StdinTerminal::~StdinTerminal() {
  // The flush also drops keys typed but not yet read, so they don't reach the shell.
  if (raw_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  if (signals_ >= 0) {
    close(signals_);
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }
}

bool StdinTerminal::Interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::optional<std::string> StdinTerminal::ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

bool StdinTerminal::ShowsOutput() { return isatty(STDOUT_FILENO); }

std::pair<int, int> StdinTerminal::Size() {
  winsize w{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0) return {24, 80};
  return {w.ws_row, w.ws_col};
}

Terminal::Wake StdinTerminal::WaitForKey(std::chrono::milliseconds duration, char& key) {
  // Once blocked, a signal shows up on the descriptor instead of ending the process with the
  // terminal still in key mode.
  if (signals_ < 0) {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGHUP);
    sigprocmask(SIG_BLOCK, &watched, &previousMask_);
    signals_ = signalfd(-1, &watched, SFD_CLOEXEC);
    if (signals_ < 0) {
      sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
      return Wake::kInterrupted;
    }
  }
  const bool keys = isatty(STDIN_FILENO);
  if (keys && !raw_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios raw = saved_;
    // Ctrl-C still raises SIGINT (ISIG stays).
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  pollfd fds[2] = {{signals_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  // Without a terminal only signals are polled; a pipe at its end would otherwise end each wait at
  // once.
  const int r = poll(fds, keys ? 2 : 1, int(duration.count()));
  if (r < 0) return errno == EINTR ? Wake::kTimeout : Wake::kInterrupted;
  if (r == 0) return Wake::kTimeout;
  if (fds[0].revents) return Wake::kInterrupted;
  if (fds[1].revents & POLLIN) {
    char c = 0;
    if (read(STDIN_FILENO, &c, 1) == 1) {
      key = c;
      return Wake::kKey;
    }
  }
  // Standard input closed or broken: nothing more can be typed.
  return Wake::kInterrupted;
}

}  // namespace orvik
