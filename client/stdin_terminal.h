// The program's terminal: standard input for the answer, standard error
// for the question (standard output may be a pipe or a file). Keys are
// read as typed only while something waits for one; the terminal's modes
// and the signal mask are put back at destruction.
#pragma once

#include <signal.h>
#include <termios.h>

#include "client/console_context.h"

namespace orvik {

class StdinTerminal final : public Terminal {
 public:
  StdinTerminal() = default;
  ~StdinTerminal() override;
  StdinTerminal(const StdinTerminal&) = delete;
  StdinTerminal& operator=(const StdinTerminal&) = delete;

  bool Interactive() override;
  std::optional<std::string> ReadLine() override;
  bool ShowsOutput() override;
  std::pair<int, int> Size() override;
  Wake WaitForKey(std::chrono::milliseconds duration, char& key) override;

 private:
  bool raw_ = false;
  termios saved_{};
  int signals_ = -1;  // signalfd of SIGINT, SIGTERM, SIGHUP
  sigset_t previousMask_{};
};

}  // namespace orvik
