/*
 * Turns the argument words into ConsoleOptions in one pass from left to right, stopping at the
 * first bad one with a sentence in `error`. An option given twice keeps its last value. Only when
 * no --port was given is the port taken from the daemon's port file, after the loop.
 */
#include "client/console_options.h"

#include <cmath>
#include <cstdlib>

#include "client/text_format.h"
#include "platform/paths.h"
#include "server/server_settings.h"

namespace orvik {

uint16_t DefaultPort(const std::string& root) {
  return LoadServerSettings(Paths(root).Map(path::kClientPortFile), nullptr).port;
}

bool ParseConsoleOptions(const std::vector<std::string>& args, const std::string& root,
                         ConsoleOptions& out, std::string& error) {
  out = ConsoleOptions{};
  bool portGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // Moves the loop's own index too, so the value is not read again as an option: in "--host
      // --json" the host is "--json".
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--json") {
      out.json = true;
    } else if (a == "--utc") {
      out.utc = true;
    } else if (a == "-h" || a == "--help") {
      out.help = true;
    } else if (a == "--host") {
      if (!value(v)) return false;
      if (v.empty()) {
        error = "--host needs a name or address";
        return false;
      }
      out.endpoint.host = v;
    } else if (a == "--port") {
      if (!value(v)) return false;
      int32_t port = 0;
      if (!ParseWord(v, port) || port < 1 || port > 65535) {
        error = "--port takes a number from 1 to 65535, not \"" + v + "\"";
        return false;
      }
      out.endpoint.port = uint16_t(port);
      portGiven = true;
    } else if (a == "--timeout") {
      if (!value(v)) return false;
      char* end = nullptr;
      double seconds = std::strtod(v.c_str(), &end);
      // strtod leaves `end` at the terminator for an empty text as well, hence the separate check;
      // "5s" stops at the s and is refused.
      if (v.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600) {
        error = "--timeout takes seconds (more than 0, at most 3600), not \"" + v + "\"";
        return false;
      }
      // Rounds up, so 0.0001 s becomes 1 ms and not a timeout of 0.
      out.timeout = Timeout(int64_t(std::ceil(seconds * 1000)));
    } else {
      out.command.push_back(a);
    }
  }
  if (!portGiven) out.endpoint.port = DefaultPort(root);
  return true;
}

}  // namespace orvik
