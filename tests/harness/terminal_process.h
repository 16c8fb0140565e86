// A program run on a pseudo-terminal of its own, as a person would run it:
// its standard input, output and error are the terminal, everything it
// writes is collected, and keys can be typed into it. Killed at
// destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace orvik::test {

class TerminalProcess {
 public:
  TerminalProcess() = default;
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // env entries "NAME=value" are added to the test's own environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             int rows = 40, int columns = 132);
  // Everything written so far (read on every call).
  const std::string& output();
  // Until `condition` holds for the output, at most `deadline`.
  bool WaitOutput(const std::function<bool(const std::string&)>& condition,
                  std::chrono::milliseconds deadline);
  void Type(const std::string& keys);
  std::optional<ProcessResult> Wait(std::chrono::milliseconds deadline);

 private:
  void Drain();

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

}  // namespace orvik::test
