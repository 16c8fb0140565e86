// The command line as CLI11 reads it: global options anywhere on the
// line, one subcommand from the command table with its own options. Every
// mistake becomes one sentence; the caller exits 2 for it.
#include "client/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>

#include "client/console_commands.h"
#include "client/text_format.h"
#include "log/message_log.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "server/server_settings.h"

namespace orvik {
namespace {

// Seconds as a positive decimal fraction within [minimum, maximum].
std::chrono::milliseconds Seconds(const std::string& name, const std::string& text, double minimum,
                                  double maximum) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "5s" leaves end on the "s" and is
  // refused. Empty text leaves *end at zero and needs its own test, and NaN needs isfinite,
  // because both range comparisons are false for it.
  if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < minimum ||
      seconds > maximum) {
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", minimum, maximum);
    throw CLI::ValidationError(
        name, "takes seconds from " + std::string(range) + ", not \"" + text + "\"");
  }
  // Rounded up, so a positive value never becomes a wait of 0 ms: 0.0015 s gives 1.5 and then 2
  // ms.
  return std::chrono::milliseconds(int64_t(std::ceil(seconds * 1000)));
}

// The callbacks hold references to o and portGiven and run during the parse, so both must outlive
// it. A ValidationError thrown in one ends the parse and reaches ParseConsoleOptions as a
// CLI::ParseError.
void DefineGlobalOptions(CLI::App& app, ConsoleOptions& o, bool& portGiven) {
  app.add_option_function<std::string>(
         "-H,--host",
         [&o](const std::string& v) {
           if (v.empty()) throw CLI::ValidationError("--host", "needs a name or address");
           o.endpoint.host = v;
         },
         "the daemon's host (default 127.0.0.1)")
      ->type_name("HOST");
  app.add_option_function<std::string>(
         "-p,--port",
         [&o, &portGiven](const std::string& v) {
           int32_t port = 0;
           // The range is checked on 32 bits, before the cast to 16: 70000 would otherwise turn
           // into port 4464.
           if (!ParseDecimal(v, port) || port < 1 || port > 65535)
             throw CLI::ValidationError("--port",
                                        "takes a number from 1 to 65535, not \"" + v + "\"");
           o.endpoint.port = uint16_t(port);
           // Keeps an explicit --port 5554 apart from no --port at all; only the latter reads the
           // port file.
           portGiven = true;
         },
         "the daemon's port (default: its own, from /etc/ClientPort.dat, else 5554)")
      ->type_name("PORT");
  app.add_option_function<std::string>(
         "-t,--timeout",
         [&o](const std::string& v) {
           const auto ms = Seconds("--timeout", v, 0.001, 3600);
           o.timeout = Timeout(ms.count());
         },
         "seconds to wait for each answer (default 10)")
      ->type_name("SECONDS");
  app.add_flag("-j,--json", o.json, "one JSON document on standard output");
  app.add_flag("-u,--utc", o.utc, "times in UTC instead of local time");
  app.add_flag("-y,--yes", o.yes, "destructive commands go ahead without asking");
}

}  // namespace

std::string ConsoleVersion() {
  return std::to_string(kProgramMajor) + "." + std::to_string(kProgramMinor) + "-" +
         std::to_string(kProgramBuild);
}

// Loads the daemon's own settings first and searches the file's text only when that gives the
// default port, to tell a wanted default from an unusable line. warning may be null and is written
// only when a fallback needs explaining.
uint16_t DefaultPort(const std::string& root, std::string* warning) {
  const std::string file = Paths(root).Map(path::kClientPortFile);
  std::string unreadable;
  const ServerSettings settings = LoadServerSettings(file, nullptr, &unreadable);
  auto fallBack = [&](const std::string& why) {
    if (warning)
      *warning = std::string(path::kClientPortFile) + " " + why + ": using port " +
                 std::to_string(kDefaultClientPort);
    return kDefaultClientPort;
  };
  if (!unreadable.empty()) return fallBack("cannot be read (" + unreadable + ")");
  if (settings.port != kDefaultClientPort) return settings.port;
  // The daemon takes an unusable ClientPort line for its default without
  // a word; the console says which line it could not use.
  const RegularFileRead read = ReadRegularFile(file, 1u << 20);
  std::string_view text = read.text;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack its newline; the view then becomes empty and the loop ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The first line that starts with ClientPort decides, since both ways on from here return.
    if (!line.starts_with("ClientPort")) continue;
    const size_t eq = line.find('=');
    int32_t port = 0;
    std::string value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // "ClientPort=5554" asks for the default and gets no warning. With "ClientPort=70000" the
    // settings still came back with the default, so the line was not used and the warning quotes
    // it.
    if (eq != std::string_view::npos && ParseDecimal(value, port) && port == kDefaultClientPort)
      return kDefaultClientPort;
    return fallBack("has no usable port in \"" + std::string(line) + "\"");
  }
  return kDefaultClientPort;
}

// The options write through references into o, so o must stay in place until the application has
// finished parsing.
std::unique_ptr<CLI::App> BuildCommandLine(ConsoleOptions& o, bool& portGiven) {
  auto app = std::make_unique<CLI::App>("orvikctl: the console of the Orvik RAID monitoring daemon",
                                        "orvikctl");
  app->set_version_flag("-V,--version", "orvikctl " + ConsoleVersion());
  app->require_subcommand(1);
  app->footer(
      "DRIVE is a drive number (it moves when drives come and go), serial:TEXT, port:N (\"PORT # "
      "N\"), pos:TEXT (\"Primary Master\"), each optionally after controller:C/.\n"
      "Exit status: 0 done, 1 the daemon refused, 2 bad command line, 3 no daemon answered; "
      "status adds 8 degraded, 16 offline, 32 failed drive, 64 SMART error, 128 driver not "
      "answering.");
  DefineGlobalOptions(*app, o, portGiven);
  for (const ConsoleCommand& c : ConsoleCommands()) {
    CLI::App* sub = app->add_subcommand(c.name, c.summary);
    // Options the subcommand does not know go up to the application, so "status --json" works like
    // "--json status".
    sub->fallthrough();
    if (c.define) c.define(*sub, o);
  }
  return app;
}

// The --help and --version options return true too, with their text in `printed`, and do so before
// the port file is read.
bool ParseConsoleOptions(const std::vector<std::string>& args, const std::string& root,
                         ConsoleOptions& out, std::string& error) {
  out = ConsoleOptions{};
  bool portGiven = false;
  std::unique_ptr<CLI::App> app = BuildCommandLine(out, portGiven);
  // CLI11 takes its arguments from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 derives its help and version exceptions from ParseError, so these handlers have to
    // stand before the general one.
    out.help = true;
    out.printed = app->help();
    return true;
  } catch (const CLI::CallForAllHelp&) {
    out.help = true;
    out.printed = app->help("", CLI::AppFormatMode::All);
    return true;
  } catch (const CLI::CallForVersion& e) {
    out.help = true;
    out.printed = std::string(e.what()) + "\n";
    return true;
  } catch (const CLI::ParseError& e) {
    // With no subcommand recognised, the first leftover word is taken for the mistyped command; an
    // empty command line gets the whole help instead. A line such as "status extra" has its
    // subcommand and falls through to CLI11's own message.
    const std::vector<std::string> extras = app->remaining();
    if (args.empty()) {
      error = "a command is needed\n\n" + app->help();
    } else if (app->get_subcommands().empty() && !extras.empty()) {
      error =
          "unknown command \"" + extras.front() + "\"\nRun \"orvikctl --help\" for the commands.";
    } else {
      error = e.what();
      error += "\nRun \"orvikctl --help\" for the commands.";
    }
    return false;
  }
  // front() relies on require_subcommand(1): a parse without a subcommand has already ended in the
  // ParseError handler.
  CLI::App* sub = app->get_subcommands().front();
  out.command = sub->get_name();
  for (CLI::App* verb : sub->get_subcommands()) out.verb = verb->get_name();
  if (out.command == "help") {
    out.help = true;
    // The application's own page: help() would describe the selected
    // subcommand, here "help" itself.
    out.printed =
        app->get_formatter()->make_help(app.get(), "orvikctl", CLI::AppFormatMode::Normal);
    if (!out.arguments.empty()) {
      CLI::App* asked = nullptr;
      try {
        asked = app->get_subcommand(out.arguments[0]);
      } catch (const CLI::OptionNotFound&) {
        error = "unknown command \"" + out.arguments[0] + "\"";
        return false;
      }
      out.printed = asked->help("orvikctl");
    }
  }
  // Comes after a successful parse, so a refused line never touches the port file. An unusable
  // file costs only a warning; the parse still succeeds.
  if (!portGiven) out.endpoint.port = DefaultPort(root, &out.portWarning);
  return true;
}

}  // namespace orvik
