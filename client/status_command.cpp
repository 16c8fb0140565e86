// status and metrics: one snapshot of the array, shown two ways.
#include <string>

#include "client/commands.h"
#include "client/metrics_view.h"
#include "client/status_view.h"

namespace orvik {

int RunStatus(CommandContext& ctx, CommandArgs args) {
  if (!args.empty()) return ctx.Fail(kExitUsage, "status takes no arguments");
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  ArraySnapshot snapshot;
  if (!ReadArraySnapshot(*s, snapshot)) return ctx.LostDaemon();
  if (ctx.options.json)
    ctx.out << JsonText(StatusJson(snapshot)) << "\n";
  else
    ctx.out << RenderStatusTable(snapshot);
  return kExitOk;
}

// A daemon that does not answer still gives a valid exposition, so the
// textfile collector publishes orvik_up 0 instead of stale values.
int RunMetrics(CommandContext& ctx, CommandArgs args) {
  if (!args.empty()) return ctx.Fail(kExitUsage, "metrics takes no arguments");
  ConsoleSession* s = ctx.Session();
  if (!s) {
    ctx.out << RenderDownMetrics();
    return kExitUnreachable;
  }
  ArraySnapshot snapshot;
  if (!ReadArraySnapshot(*s, snapshot)) {
    ctx.out << RenderDownMetrics();
    return ctx.LostDaemon();
  }
  ctx.out << RenderMetrics(snapshot);
  return kExitOk;
}

}  // namespace orvik
