/*
 * Turns one command line into one exit status. RunConsole hands the words to ParseConsoleOptions,
 * which builds the CLI11 application from the command table here and lets each row's define
 * function bind its options to fields of ConsoleOptions, so that parsing fills the struct. The
 * chosen row is then looked up by name and its run function called with a CommandContext that
 * carries the options, the streams, the connection factory, the sleeper and the terminal.
 * RunConsole opens no connection itself; a command gets one by asking its context for a session,
 * which is why usage errors and help need no daemon.
 */
#include "client/console_commands.h"

#include <CLI/CLI.hpp>
#include <array>

#include "client/command_line.h"
#include "client/commands.h"
#include "client/completion.h"
#include "client/drive_names.h"
#include "client/network_channel.h"
#include "client/text_format.h"

namespace orvik {
namespace {

// The number stays text in o.arguments and is not checked here; the parser only makes sure that
// exactly one word is given.
void LogicalDriveTarget(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option("LD", o.arguments, "the logical drive's number")->required()->expected(1);
}

void DriveTarget(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option("DRIVE", o.arguments,
                 "the drive: its number, serial:TEXT, port:N or pos:TEXT, after controller:C/ "
                 "with several controllers")
      ->required()
      ->expected(1);
  sub.footer(FailedDriveAdvice("DRIVE") + ".");
}

// -w is a plain flag for these operations but takes seconds in test-alert, so it is declared per
// command and cannot move to the global options.
void WaitOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_flag("-w,--wait", o.waitForEnd,
               "follow the operation to its end; the exit status tells its result (--timeout: "
               "how long the daemon may stay silent)");
  sub.add_flag("-q,--quiet", o.quiet, "with --wait: no progress, only the result");
}

void LogicalDriveOperation(CLI::App& sub, ConsoleOptions& o) {
  LogicalDriveTarget(sub, o);
  WaitOptions(sub, o);
}

void DriveOperation(CLI::App& sub, ConsoleOptions& o) {
  DriveTarget(sub, o);
  WaitOptions(sub, o);
}

// LD is optional because --all takes its place. The parser accepts neither or both of them, so
// choosing between them is left to the command.
void CheckOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option("LD", o.arguments, "the logical drive's number")->expected(0, 1);
  sub.add_flag("-a,--all", o.all,
               "every logical drive that can take a check, one after another (implies --wait)");
  WaitOptions(sub, o);
}

void EventsOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_flag("-f,--follow", o.follow,
               "keep printing new events until interrupted; reconnects when the daemon restarts");
  sub.add_option_function<std::string>(
         "-i,--interval",
         [&o](const std::string& v) {
           char* end = nullptr;
           const double s = std::strtod(v.c_str(), &end);
           // Written as a negated range so that NaN, for which both comparisons are false, is
           // refused as well.
           if (v.empty() || *end != '\0' || !(s >= 0.1 && s <= 3600))
             throw CLI::ValidationError("--interval", "takes seconds from 0.1 to 3600");
           // Fractions of a millisecond are cut off, 0.1234 s giving 123 ms; the lower limit of
           // 0.1 s keeps the result at 100 ms or more.
           o.interval = std::chrono::milliseconds(int64_t(s * 1000));
         },
         "seconds between two looks when following (default 1)")
      ->type_name("SECONDS");
}

void ActivityOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option_function<std::string>(
         "-n,--last",
         [&o](const std::string& v) {
           // ParseDecimal fills o.last itself, so the sign is tested on the stored value; 0 is
           // accepted.
           if (!ParseDecimal(v, o.last) || o.last < 0)
             throw CLI::ValidationError("--last", "takes a number of records, not \"" + v + "\"");
         },
         "only the newest N records")
      ->type_name("N");
}

void SettingsOptions(CLI::App& sub, ConsoleOptions& o) {
  // At most one verb: plain "settings" parses and leaves the verb empty, while an unknown word in
  // its place is refused.
  sub.require_subcommand(0, 1);
  sub.add_flag("-a,--all", o.all, "also the reserved fields");
  sub.add_subcommand("get", "show the settings (the default)")->fallthrough();
  CLI::App* set = sub.add_subcommand("set", "change the named settings, keep the others");
  // Unknown options climb two levels, from set to settings and on to the application, so "settings
  // set pollInterval=3 --json" works.
  set->fallthrough();
  set->add_option("NAME=VALUE", o.arguments, "a setting and its new value")->required();
  sub.add_subcommand("reset", "restore the defaults (asks first)")->fallthrough();
}

void RawOptions(CLI::App& sub, ConsoleOptions& o) {
  // Code and parameters share one list, code first; a fourth word is refused by the parser before
  // anything is sent.
  sub.add_option("CODE", o.arguments, "the function code, then up to two parameter words")
      ->required()
      ->expected(1, 3);
  sub.add_option("-d,--data", o.data, "further data bytes in hex")->type_name("HEX");
}

void TestAlertOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option_function<std::string>(
         "-w,--wait",
         [&o](const std::string& v) {
           char* end = nullptr;
           const double s = std::strtod(v.c_str(), &end);
           if (v.empty() || *end != '\0' || !(s >= 1 && s <= 3600))
             throw CLI::ValidationError("--wait", "takes seconds from 1 to 3600");
           o.wait = std::chrono::milliseconds(int64_t(s * 1000));
         },
         "seconds to wait for every hook and mail to report (default 120)")
      ->type_name("SECONDS");
}

void CompletionOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option("SHELL", o.arguments, "bash (the default)")
      ->expected(0, 1)
      ->check(CLI::IsMember({"bash"}));
  // Asked by the completion script itself, not by people: hidden.
  sub.add_flag("--drives", o.completeDrives, "the running daemon's drive names, one a line")
      ->group("");
  sub.add_flag("--logical-drives", o.completeLogicalDrives,
               "the running daemon's logical drives, one a line")
      ->group("");
}

void HelpOptions(CLI::App& sub, ConsoleOptions& o) {
  sub.add_option("COMMAND", o.arguments, "the command to explain")->expected(0, 1);
}

// Printing the script needs no daemon. The two hidden flags do connect and read the whole array
// for their names; with both set, the drives win.
int RunCompletion(CommandContext& ctx) {
  if (!ctx.options.completeDrives && !ctx.options.completeLogicalDrives) {
    ctx.out << BashCompletion();
    return kExitOk;
  }
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  ArraySnapshot array;
  if (!ReadArraySnapshot(*s, array)) return ctx.LostDaemon();
  for (const std::string& name :
       ctx.options.completeDrives ? DriveCompletions(array) : LogicalDriveCompletions(array))
    ctx.out << name << "\n";
  return kExitOk;
}

// The array's size is written out, so it has to grow with each new row: too small does not
// compile, too large leaves a row with a null name for FindConsoleCommand to compare. Rows that
// share a run function give it nothing but ctx, so it has to tell them apart by that. help has no
// run function, because ParseConsoleOptions has already produced its text.
const std::array<ConsoleCommand, 20> kCommands = {{
    {"status", "controllers, logical drives and drives; the exit status tells their health", true,
     nullptr, RunStatus},
    {"check-health", "one line for monitoring systems, with Nagios exit codes", true, nullptr,
     RunCheckHealth},
    {"events", "the daemon's recent events; --follow keeps watching", true, EventsOptions,
     RunEvents},
    {"activity", "the activity log of background operations", true, ActivityOptions, RunActivity},
    {"controller-events", "the controller's own event log as the daemon collected it", true,
     nullptr, RunControllerEvents},
    {"metrics", "Prometheus text format for the node_exporter textfile collector", false, nullptr,
     RunMetrics},
    {"watch", "the status, redrawn on every change until q is pressed", false, nullptr, RunWatch},
    {"rebuild", "start a rebuild of logical drive LD", true, LogicalDriveOperation,
     RunLogicalDriveCommand},
    {"check", "start a consistency check of logical drive LD, or of all with --all", true,
     CheckOptions, RunLogicalDriveCommand},
    {"init", "initialize logical drive LD: erases all its data (asks first)", true,
     LogicalDriveOperation, RunLogicalDriveCommand},
    {"stop", "stop the operation running on logical drive LD (a rebuild: asks first)", true,
     LogicalDriveOperation, RunLogicalDriveCommand},
    {"fail", "mark DRIVE failed (asks first when data would be at risk)", true, DriveTarget,
     RunDriveCommand},
    {"spare", "make DRIVE a hot spare", true, DriveTarget, RunDriveCommand},
    {"restore", "restore the failed DRIVE", true, DriveTarget, RunDriveCommand},
    {"rebuild-drive", "rebuild onto DRIVE", true, DriveOperation, RunDriveCommand},
    {"settings", "the daemon's settings: get, set NAME=VALUE..., reset", true, SettingsOptions,
     RunSettings},
    {"test-alert", "send a test alert through every configured hook and mail", true,
     TestAlertOptions, RunTestAlert},
    {"raw", "any function code; the reply as status, text or hex (asks first for commands)", true,
     RawOptions, RunRaw},
    {"completion", "the bash completion script", false, CompletionOptions, RunCompletion},
    {"help", "this text, or a command's options", false, HelpOptions, nullptr},
}};

}  // namespace

std::span<const ConsoleCommand> ConsoleCommands() { return kCommands; }

// The result points into the static table, or is null for an unknown name, which RunCommand turns
// into a usage error.
const ConsoleCommand* FindConsoleCommand(const std::string& name) {
  for (const ConsoleCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

namespace {

// --json counts even on a line the parser refused, so that the refusal
// too is a document.
bool AsksForJson(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // Words after "--" are arguments, so a --json there does not count.
    if (a == "--") break;
    if (a == "--json" || a == "-j") return true;
  }
  return false;
}

int RunCommand(const ConsoleCommand* c, CommandContext& ctx) {
  if (!c || !c->run) return ctx.Fail(kExitUsage, "unknown command \"" + ctx.options.command + "\"");
  // Refused before run is called, so "metrics --json" never connects.
  if (ctx.options.json && !c->readsJson)
    return ctx.Fail(kExitUsage, std::string(c->name) + " has no --json form");
  return c->run(ctx);
}

}  // namespace

// Parses, settles the output form, then answers help or runs the command. The status of a command
// or of a refused line goes through ctx.Finish; help returns directly.
int RunConsole(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
               std::ostream& err, const ChannelFactory& connect, Sleeper& sleeper,
               Terminal& terminal) {
  ConsoleOptions options;
  std::string error;
  const bool parsed = ParseConsoleOptions(args, root, options, error);
  // Settled before ctx is built from the options, so that even the refusal of an unparsable line
  // can take the JSON form.
  options.json = options.json || AsksForJson(args);
  CommandContext ctx(options, out, err, connect, sleeper, terminal);
  // Goes to err, so that standard output stays one parsable document under --json.
  if (!options.portWarning.empty()) err << "orvikctl: warning: " << options.portWarning << "\n";
  if (!parsed) return ctx.Finish(ctx.Fail(kExitUsage, error));
  if (options.help && !options.json) {
    out << options.printed;
    return kExitOk;
  }
  if (options.help) {
    ctx.PrintDocument(Json{{"ok", true}, {"message", options.printed}}, kExitOk);
    return kExitOk;
  }
  return ctx.Finish(RunCommand(FindConsoleCommand(options.command), ctx));
}

ChannelFactory NetworkChannelFactory() {
  return [](const Endpoint& endpoint, Timeout timeout,
            OpenError& error) -> std::unique_ptr<RequestChannel> {
    // A new channel is made at each call; when Open fails the caller gets null and finds the
    // reason in error.
    auto channel = std::make_unique<NetworkChannel>(ConsoleHandle(), ConsoleClientId(), timeout);
    if (!channel->Open(endpoint, error)) return nullptr;
    return channel;
  };
}

}  // namespace orvik
