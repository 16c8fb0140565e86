/*
 * Matches words exactly and by position, in three steps. The first argument is tested for the
 * options that hold whatever follows; then "stop" and "ver" are tested, which count only when they
 * stand alone; whatever is left goes to the trace arguments and starts the daemon. Unknown words
 * are not rejected.
 */
#include "core/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvik {
namespace {

bool Is(const char* arg, const char* word) { return !std::strcmp(arg, word); }

// The trace arguments: the first sets the mode, a second (and only a
// second) the mask.
void ParseTraceArguments(int args, const char* const* words, CommandLine& c) {
  // With no trace argument the mask drops from the struct's default of 3 to 0, whereas a lone "t"
  // keeps 3.
  if (args <= 0) {
    c.traceMask = 0;
    return;
  }
  const char* first = words[0];
  if (Is(first, "t"))
    c.traceMode = 1;
  else if (Is(first, "f"))
    c.traceMode = 2;
  else if (Is(first, "b"))
    c.traceMode = 3;
  // The mask is read whatever the first word was: "stop 7" starts with mode 0 and mask 7. atoi
  // turns "abc" into 0, and with three words, as in "t 1 9", the mask stays 3.
  if (args == 2) c.traceMask = uint32_t(std::atoi(words[1]));
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  int args = argc - 1;
  if (args >= 1) {
    const char* a = argv[1];
    if (Is(a, "--help") || Is(a, "-h")) {
      c.action = CommandAction::kHelp;
      return c;
    }
    if (Is(a, "--version")) {
      c.action = CommandAction::kLongVersion;
      return c;
    }
    if (Is(a, "--foreground")) {
      c.foreground = true;
      // The option itself is skipped, so "--foreground" alone passes a count of 0 and gets mask 0.
      ParseTraceArguments(args - 1, argv + 2, c);
      return c;
    }
  }
  if (args == 1) {
    const char* a = argv[1];
    if (Is(a, "stop") || Is(a, "-stop")) {
      c.action = CommandAction::kStop;
      return c;
    }
    if (Is(a, "ver") || Is(a, "-ver")) {
      c.action = CommandAction::kVersion;
      return c;
    }
  }
  ParseTraceArguments(args, argv + 1, c);
  return c;
}

void PrintUsage(const char* program) {
  std::printf(
      "Usage: %s [--foreground] [t|f|b [MASK]]\n"
      "       %s stop | ver | --version | --help\n"
      "\n"
      "Monitors the Quorbyte RAID controllers and serves the management protocol.\n"
      "\n"
      "  (no argument)   start the daemon in the background, no trace\n"
      "  t, f, b         start with the debug trace on standard output, in\n"
      "                  /var/log/orvik_messages, or both; MASK is a bit mask that\n"
      "                  a trace class must share a bit with to be printed (class 2\n"
      "                  errors, 3 driver requests, 4 routine notes; default 3)\n"
      "  --foreground    start without forking, for a systemd Type=notify unit;\n"
      "                  may be followed by the trace arguments\n"
      "  stop, -stop     stop the running daemon\n"
      "  ver, -ver       print the version\n"
      "  --version       print the program name and version\n"
      "  --help, -h      print this text\n"
      "\n"
      "Must be run as root. See orvikd(8).\n",
      program, program);
}

}  // namespace orvik
