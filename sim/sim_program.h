// The program orvik-sim:
//   orvik-sim serve --root DIR --scenario FILE [--socket PATH]
//   orvik-sim ctl --socket PATH COMMAND [ARGS]
// `serve` runs until SIGINT or SIGTERM; `ctl` prints the command's output
// and exits 0, or prints the message on stderr and exits 1. A bad command
// line exits 1 as well, with the usage; --help and --version exit 0.
#pragma once

#include <string>
#include <vector>

#include "sim/status.h"

namespace orvik::sim {

struct ServeArgs {
  std::string root;
  std::string scenario;
  std::string socket;  // empty: root/run/orvik-sim.sock
};

struct CtlArgs {
  std::string socket;
  std::vector<std::string> command;  // name and arguments
};

struct SimCommandLine {
  enum class Mode { kServe, kCtl, kPrint };
  Mode mode = Mode::kPrint;
  ServeArgs serve;
  CtlArgs ctl;
  std::string printed;  // kPrint: the help or the version
};

// args without the program name; the error is a sentence and the usage.
Result<SimCommandLine> ParseSimCommandLine(const std::vector<std::string>& args);

// Sends one control command over the socket; (ok, text).
std::pair<bool, std::string> SendControl(const std::string& socketPath,
                                         const std::vector<std::string>& command);

int SimProgramMain(int argc, char** argv);

}  // namespace orvik::sim
