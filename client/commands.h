// The subcommands of orvikctl, each a function of its context (the parsed
// command line included) returning the exit status.
#pragma once

#include "client/console_context.h"

namespace orvik {

int RunStatus(CommandContext& ctx);
int RunCheckHealth(CommandContext& ctx);
int RunMetrics(CommandContext& ctx);
int RunEvents(CommandContext& ctx);
int RunActivity(CommandContext& ctx);
int RunControllerEvents(CommandContext& ctx);
int RunSettings(CommandContext& ctx);
int RunRaw(CommandContext& ctx);
int RunTestAlert(CommandContext& ctx);
// rebuild, check, init, stop LD; fail, spare, restore, rebuild-drive DRIVE.
int RunLogicalDriveCommand(CommandContext& ctx);
int RunDriveCommand(CommandContext& ctx);
// check --all: every logical drive that takes a check, one after another.
int RunCheckAll(CommandContext& ctx);
int RunWatch(CommandContext& ctx);

}  // namespace orvik
