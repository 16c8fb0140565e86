#include "core/command_line.h"

#include <cstdlib>
#include <cstring>

namespace orvik {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  int args = argc - 1;
  if (args == 1) {
    const char* a = argv[1];
    if (!std::strcmp(a, "stop") || !std::strcmp(a, "-stop")) {
      c.action = CommandAction::kStop;
      return c;
    }
    if (!std::strcmp(a, "ver") || !std::strcmp(a, "-ver")) {
      c.action = CommandAction::kVersion;
      return c;
    }
  }
  if (args <= 0) {
    c.traceMask = 0;
    return c;
  }
  const char* first = argv[1];
  if (!std::strcmp(first, "t"))
    c.traceMode = 1;
  else if (!std::strcmp(first, "f"))
    c.traceMode = 2;
  else if (!std::strcmp(first, "b"))
    c.traceMode = 3;
  if (args == 2) c.traceMask = uint32_t(std::atoi(argv[2]));
  return c;
}

}  // namespace orvik
