// The subcommands of orvikctl, each a function of its context and its
// arguments (the subcommand's name not included) returning the exit status.
#pragma once

#include "client/console_context.h"

namespace orvik {

int RunStatus(CommandContext& ctx, CommandArgs args);
int RunMetrics(CommandContext& ctx, CommandArgs args);
int RunEvents(CommandContext& ctx, CommandArgs args);
int RunActivity(CommandContext& ctx, CommandArgs args);
int RunControllerEvents(CommandContext& ctx, CommandArgs args);
int RunSettings(CommandContext& ctx, CommandArgs args);
int RunRaw(CommandContext& ctx, CommandArgs args);
// rebuild, check, init, stop LD; fail, spare, restore, rebuild-drive DRIVE.
int RunLogicalDriveCommand(CommandContext& ctx, const std::string& name, CommandArgs args);
int RunDriveCommand(CommandContext& ctx, const std::string& name, CommandArgs args);

}  // namespace orvik
