// orvikctl as a library: the command table and the whole run of one
// command line, with the daemon connection, the waits and the terminal as
// seams.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "client/console_context.h"

namespace CLI {
class App;
}

namespace orvik {

// One row per subcommand: the command line (CLI11), the help text and the
// bash completion are all built from this table.
struct ConsoleCommand {
  const char* name;
  const char* summary;
  bool readsJson;  // takes --json
  // Declares the subcommand's own options and arguments into `o`.
  void (*define)(CLI::App& sub, ConsoleOptions& o);
  int (*run)(CommandContext& ctx);
};

std::span<const ConsoleCommand> ConsoleCommands();
const ConsoleCommand* FindConsoleCommand(const std::string& name);

// args: the command line without the program name; root: ORVIK_ROOT.
int RunConsole(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
               std::ostream& err, const ChannelFactory& connect, Sleeper& sleeper,
               Terminal& terminal);

// The factory of the real program: NetworkChannel with this process's
// identity.
ChannelFactory NetworkChannelFactory();

}  // namespace orvik
