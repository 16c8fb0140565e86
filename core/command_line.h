// What the daemon's first two arguments ask for.
#pragma once

#include <cstdint>

namespace orvik {

enum class CommandAction { kStart, kStop, kVersion };

struct CommandLine {
  CommandAction action = CommandAction::kStart;
  int traceMode = 0;       // 0 none, 1 stdout, 2 trace file, 3 both
  uint32_t traceMask = 3;  // trace class mask
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace orvik
