// The console's command line: global options (anywhere on the line), the
// subcommand and what its own options and arguments say.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "client/network_channel.h"

namespace orvik {

struct ConsoleOptions {
  Endpoint endpoint;
  bool json = false;
  bool utc = false;  // times in UTC instead of local time
  bool yes = false;  // destructive commands go ahead without asking
  Timeout timeout{10000};
  bool help = false;                   // help or the version was asked for: print `printed`
  std::string printed;                 // the help text or the version line
  std::string command;                 // the subcommand
  std::string verb;                    // settings: get, set or reset
  std::vector<std::string> arguments;  // LD, DRIVE, assignments, raw words
  // Subcommand options.
  bool follow = false;
  std::chrono::milliseconds interval{1000};
  int32_t last = -1;                       // activity: only the newest N
  bool all = false;                        // settings: reserved fields too; check: every LD
  bool waitForEnd = false;                 // long commands: follow the operation to its end
  bool quiet = false;                      // long commands: no progress, only results
  std::string data;                        // raw: further data bytes in hex
  std::chrono::milliseconds wait{120000};  // test-alert: how long to wait for the result
  std::string portWarning;                 // why the port file's port could not be used
  bool completeDrives = false;             // completion: the daemon's drive names
  bool completeLogicalDrives = false;      // completion: its logical drives
};

// The daemon's port as its own port file sets it: "/etc/ClientPort.dat"
// below `root` (ORVIK_ROOT; empty for "/"), 5554 without the file. A file
// that cannot be read or has no usable ClientPort line also gives 5554,
// with the file and the reason in `warning`.
uint16_t DefaultPort(const std::string& root, std::string* warning = nullptr);

// The whole command line (without the program name). false with a sentence
// in `error` for a bad one; help and --version set `help` and `printed`.
bool ParseConsoleOptions(const std::vector<std::string>& args, const std::string& root,
                         ConsoleOptions& out, std::string& error);

// "7.24-26": the console is versioned with the daemon it ships with.
std::string ConsoleVersion();

}  // namespace orvik
