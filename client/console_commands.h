// orvikctl as a library: the command table and the whole run of one
// command line, with the daemon connection and the waits as seams.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "client/console_context.h"

namespace orvik {

struct ConsoleCommand {
  const char* name;
  const char* arguments;  // "LD", "[--follow] [--interval SECONDS]"
  const char* summary;
  bool readsJson;  // takes --json
  int (*run)(CommandContext&, const std::string& name, CommandArgs args);
};

std::span<const ConsoleCommand> ConsoleCommands();
std::string ConsoleUsage();

// args: the command line without the program name; root: ORVIK_ROOT.
int RunConsole(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
               std::ostream& err, const ChannelFactory& connect, Sleeper& sleeper);

// The factory of the real program: NetworkChannel with this process's
// identity.
ChannelFactory NetworkChannelFactory();

}  // namespace orvik
