// What the daemon's arguments ask for.
#pragma once

#include <cstdint>

namespace orvik {

enum class CommandAction { kStart, kStop, kVersion, kHelp, kLongVersion };

struct CommandLine {
  CommandAction action = CommandAction::kStart;
  bool foreground = false;  // no fork; readiness reported to systemd
  int traceMode = 0;        // 0 none, 1 stdout, 2 trace file, 3 both
  uint32_t traceMask = 3;   // trace class mask
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text `orvikd --help` prints; `program` is argument 0.
void PrintUsage(const char* program);

}  // namespace orvik
