// The CLI11 application behind ParseConsoleOptions, also walked by the
// bash completion so both come from the one command table.
#pragma once

#include <memory>

#include "client/console_options.h"

namespace CLI {
class App;
}

namespace orvik {

// Options land in `o` as they are parsed; portGiven tells whether --port was.
std::unique_ptr<CLI::App> BuildCommandLine(ConsoleOptions& o, bool& portGiven);

}  // namespace orvik
