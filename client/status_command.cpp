// status, check-health and metrics: one snapshot of the array, shown three
// ways. status and check-health tell the array's health by their exit
// status as well.
#include <string>

#include "client/commands.h"
#include "client/health.h"
#include "client/json_document.h"
#include "client/metrics_view.h"
#include "client/status_view.h"

namespace orvik {

int RunStatus(CommandContext& ctx) {
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  ArraySnapshot snapshot;
  if (!ReadArraySnapshot(*s, snapshot)) return ctx.LostDaemon();
  const HealthReport health = AssessHealth(snapshot, ctx.options.utc);
  if (ctx.options.json) {
    Json j = StatusJson(snapshot);
    j["problems"] = health.problems;
    ctx.PrintDocument(j, health.bits);
  } else {
    ctx.out << RenderStatusTable(snapshot, ctx.options.utc);
  }
  return health.bits;
}

int RunCheckHealth(CommandContext& ctx) {
  auto report = [&](int code, const std::string& line, const std::vector<std::string>& problems) {
    if (ctx.options.json)
      ctx.PrintDocument(Json{{"state", NagiosWord(code)}, {"text", line}, {"problems", problems}},
                        code);
    else
      ctx.out << line << "\n";
    return code;
  };
  ConsoleSession* s = ctx.Session();
  if (!s) return report(kNagiosUnknown, "ORVIK UNKNOWN - " + ctx.openError().message, {});
  ArraySnapshot snapshot;
  if (!ReadArraySnapshot(*s, snapshot))
    return report(kNagiosUnknown,
                  "ORVIK UNKNOWN - " + DescribeTransportFailure(s->failure(), ctx.options.endpoint,
                                                                0, ctx.options.timeout, false),
                  {});
  const HealthReport health = AssessHealth(snapshot, ctx.options.utc);
  return report(NagiosCode(health.bits), NagiosLine(snapshot, health), health.problems);
}

// Without an answer the exposition is still valid, so the textfile
// collector publishes that instead of keeping stale values; a daemon that
// is there but refused or stalled is not reported as down.
int RunMetrics(CommandContext& ctx) {
  const time_t now = time_t(ctx.clock.WallSeconds());
  ConsoleSession* s = ctx.Session();
  if (!s) {
    ctx.out << RenderFailedMetrics(ScrapeFailureReason(ctx.openError().status, true), now);
    return kExitUnreachable;
  }
  ArraySnapshot snapshot;
  if (!ReadArraySnapshot(*s, snapshot)) {
    ctx.out << RenderFailedMetrics(ScrapeFailureReason(s->failure(), false), now);
    return ctx.LostDaemon();
  }
  ctx.out << RenderMetrics(snapshot, now);
  return kExitOk;
}

}  // namespace orvik
