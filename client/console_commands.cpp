#include "client/console_commands.h"

#include <array>

#include "client/commands.h"
#include "client/network_channel.h"

namespace orvik {
namespace {

template <int (*F)(CommandContext&, CommandArgs)>
int Plain(CommandContext& ctx, const std::string&, CommandArgs args) {
  return F(ctx, args);
}

const std::array<ConsoleCommand, 16> kCommands = {{
    {"status", "", "controllers, logical drives and drives at a glance", true, Plain<RunStatus>},
    {"events", "[--follow] [--interval SECONDS]",
     "the daemon's recent events; --follow keeps watching until interrupted", true,
     Plain<RunEvents>},
    {"activity", "[--last N]", "the activity log of background operations", true,
     Plain<RunActivity>},
    {"controller-events", "", "the controller's own event log as the daemon collected it", true,
     Plain<RunControllerEvents>},
    {"metrics", "", "Prometheus text format for the node_exporter textfile collector", false,
     Plain<RunMetrics>},
    {"rebuild", "LD", "start a rebuild of logical drive LD", true, RunLogicalDriveCommand},
    {"check", "LD", "start a consistency check of logical drive LD", true, RunLogicalDriveCommand},
    {"init", "LD", "start an initialization of logical drive LD (erases it)", true,
     RunLogicalDriveCommand},
    {"stop", "LD", "stop the operation running on logical drive LD", true, RunLogicalDriveCommand},
    {"fail", "DRIVE", "mark drive DRIVE failed", true, RunDriveCommand},
    {"spare", "DRIVE", "make drive DRIVE a hot spare", true, RunDriveCommand},
    {"restore", "DRIVE", "restore the failed drive DRIVE", true, RunDriveCommand},
    {"rebuild-drive", "DRIVE", "rebuild onto drive DRIVE", true, RunDriveCommand},
    {"settings", "[get | set NAME=VALUE... | reset]", "the daemon's settings", true,
     Plain<RunSettings>},
    {"raw", "CODE [P1 [P2]] [--data HEX]", "any function code; the reply as status, text or hex",
     true, Plain<RunRaw>},
    {"help", "", "this text", false, nullptr},
}};

}  // namespace

std::span<const ConsoleCommand> ConsoleCommands() { return kCommands; }

std::string ConsoleUsage() {
  std::string text =
      "usage: orvikctl [--host HOST] [--port PORT] [--timeout SECONDS] [--json] [--utc] "
      "COMMAND [ARGS]\n\ncommands:\n";
  for (const ConsoleCommand& c : kCommands) {
    std::string left = std::string("  ") + c.name + (*c.arguments ? " " : "") + c.arguments;
    if (left.size() < 44) left.resize(44, ' ');
    text += left + " " + c.summary + "\n";
  }
  text +=
      "\nThe port defaults to the daemon's own (/etc/ClientPort.dat below ORVIK_ROOT, else "
      "5554),\nthe host to 127.0.0.1. Exit status: 0 done, 1 the daemon refused, 2 bad command "
      "line,\n3 no daemon answered.\n";
  return text;
}

int RunConsole(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
               std::ostream& err, const ChannelFactory& connect, Sleeper& sleeper) {
  ConsoleOptions options;
  std::string error;
  if (!ParseConsoleOptions(args, root, options, error)) {
    err << "orvikctl: " << error << "\n" << ConsoleUsage();
    return kExitUsage;
  }
  if (options.help || options.command.empty() || options.command[0] == "help") {
    (options.command.empty() && !options.help ? err : out) << ConsoleUsage();
    return options.command.empty() && !options.help ? kExitUsage : kExitOk;
  }
  const std::string& name = options.command[0];
  for (const ConsoleCommand& c : kCommands) {
    if (name != c.name || !c.run) continue;
    CommandContext ctx(options, out, err, connect, sleeper);
    if (options.json && !c.readsJson)
      return ctx.Fail(kExitUsage, std::string(c.name) + " has no --json form");
    return c.run(ctx, name, CommandArgs(options.command).subspan(1));
  }
  err << "orvikctl: unknown command \"" << name << "\"\n" << ConsoleUsage();
  return kExitUsage;
}

ChannelFactory NetworkChannelFactory() {
  return [](const Endpoint& endpoint, Timeout timeout,
            OpenError& error) -> std::unique_ptr<RequestChannel> {
    auto channel = std::make_unique<NetworkChannel>(ConsoleHandle(), ConsoleClientId(), timeout);
    if (!channel->Open(endpoint, error)) return nullptr;
    return channel;
  };
}

}  // namespace orvik
