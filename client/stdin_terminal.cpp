/*
 * Answers come from standard input; Interactive needs both input and error to be terminals, since
 * the question must be seen as well.
 */
#include "client/stdin_terminal.h"

#include <unistd.h>

#include <iostream>

namespace orvik {

bool StdinTerminal::Interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::optional<std::string> StdinTerminal::ReadLine() {
  std::string line;
  // End of input or a read failure gives nullopt; an empty line gives an empty string.
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace orvik
