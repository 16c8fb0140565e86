// The program's terminal: standard input for the answer, standard error
// for the question (standard output may be a pipe or a file).
#pragma once

#include "client/console_context.h"

namespace orvik {

class StdinTerminal final : public Terminal {
 public:
  bool Interactive() override;
  std::optional<std::string> ReadLine() override;
};

}  // namespace orvik
