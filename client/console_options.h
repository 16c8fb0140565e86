// The console's command line: global options (anywhere on the line) and
// the subcommand with its own arguments.
#pragma once

#include <string>
#include <vector>

#include "client/network_channel.h"

namespace orvik {

struct ConsoleOptions {
  Endpoint endpoint;
  bool json = false;
  bool utc = false;  // times in UTC instead of local time
  Timeout timeout{10000};
  bool help = false;
  std::vector<std::string> command;  // subcommand first, then its arguments
};

// The daemon's port as its own port file sets it: "/etc/ClientPort.dat"
// below `root` (ORVIK_ROOT; empty for "/"), 5554 without the file.
uint16_t DefaultPort(const std::string& root);

// --host H, --port P, --json, --utc, --timeout SECONDS, -h/--help.
// false with a sentence in `error` for a bad value.
bool ParseConsoleOptions(const std::vector<std::string>& args, const std::string& root,
                         ConsoleOptions& out, std::string& error);

}  // namespace orvik
