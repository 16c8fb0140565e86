// orvikctl: the command-line console of the Orvik daemon.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "client/console_commands.h"
#include "client/signal_sleeper.h"
#include "client/stdin_terminal.h"

// The result of RunConsole becomes the exit status of the process.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // getenv returns null when the variable is unset, so the call below passes an empty text in
  // place of a null pointer.
  const char* root = std::getenv("ORVIK_ROOT");
  orvik::SignalSleeper sleeper;
  orvik::StdinTerminal terminal;
  return orvik::RunConsole(args, root ? root : "", std::cout, std::cerr,
                           orvik::NetworkChannelFactory(), sleeper, terminal);
}
