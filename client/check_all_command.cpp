// check --all: a consistency check of every logical drive that can take
// one now, one after another, each followed to its end. What the daemon
// allows decides; every logical drive left out gets one line saying why.
// The exit status is the worst result's.
#include <algorithm>

#include "client/array_snapshot.h"
#include "client/commands.h"
#include "client/json_document.h"
#include "client/operation_wait.h"
#include "client/status_view.h"
#include "database/records.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

// Bit 0 of the allowed-operations word the daemon returns for a logical drive: 0x05 has it set,
// 0x04 has not.
constexpr uint32_t kCheckAllowed = 1u << 0;

// Why `ld` takes no check now; empty when it does.
std::string SkipReason(const LogicalDriveView& ld, std::optional<int32_t> allowed) {
  // The running operation is tested before the state, so a logical drive that is degraded and
  // rebuilding at 37% is skipped for the rebuild, with its progress, and not merely as degraded.
  if (ld.status.operation != RunningOperation::kNone)
    return "a " + OperationName(ld.status.operation) + " runs on it (" +
           std::to_string(ld.status.progress) + "% done)";
  const uint32_t state = ld.status.state;
  if (state == kLogicalDriveDegraded || state == kLogicalDriveCritical)
    return "it is degraded (" + ld.stateText + ")";
  if (state == kLogicalDriveOffline || state == kLogicalDriveOffline15)
    return "it is offline (" + ld.stateText + ")";
  // An absent word counts as no permission, so the caller has to rule out a lost connection before
  // it uses the reason.
  if (!allowed || !(uint32_t(*allowed) & kCheckAllowed))
    return "it takes no consistency check (" + ld.raid + ", " + ld.stateText + ")";
  return "";
}

}  // namespace

// The array is read once, so operation, state and texts are those from before the first check,
// while the allowed word is asked for again just ahead of each start.
int RunCheckAll(CommandContext& ctx) {
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  ArraySnapshot array;
  if (!ReadArraySnapshot(*s, array)) return ctx.LostDaemon();
  // Rises only through std::max, so a skipped logical drive leaves it alone and a later success
  // cannot hide an earlier refusal.
  int worst = kExitOk;
  Json results = Json::array();
  bool interrupted = false;
  for (const LogicalDriveView& ld : array.logicalDrives) {
    if (ld.kind == SPARE_POOL_KIND) continue;
    Json entry{{"logicalDrive", ld.number}, {"name", ld.name}};
    // After an interruption the loop goes on without asking the daemon, only to give the remaining
    // logical drives their JSON entries.
    if (interrupted) {
      entry["skipped"] = "the checks were interrupted";
      results.push_back(entry);
      continue;
    }
    s = ctx.Session();
    if (!s) return kExitUnreachable;
    const std::string why =
        SkipReason(ld, s->Word(GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, {ld.number}));
    if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
    if (!why.empty()) {
      if (!ctx.options.json) ctx.out << ld.name << " skipped: " << why << "\n";
      ctx.out.flush();
      entry["skipped"] = why;
      results.push_back(entry);
      continue;
    }
    // Prepared ahead of the start request, so that what it takes from the session dates from
    // before this check.
    std::optional<WaitTarget> t = PrepareWait(*s, ld.number, ld.name, RunningOperation::kCheck);
    if (!t) return ctx.LostDaemon();
    Answer a = s->Ask(START_CONSISTENCY_CHECK, {ld.number});
    if (!a.delivered()) return ctx.LostDaemon();
    // Null marks an entry whose check was asked for; a skipped one holds its reason under the same
    // key.
    entry["skipped"] = nullptr;
    if (!a.ok()) {
      const std::string said = a.Text();
      const std::string message = "the daemon refused to start a consistency check of " + ld.name +
                                  (said.empty() ? "" : ": " + said);
      if (!ctx.options.json) ctx.Fail(kExitRefused, message);
      entry.update({{"result", "refused"}, {"message", message}});
      results.push_back(entry);
      worst = std::max(worst, kExitRefused);
      continue;
    }
    if (!ctx.options.json && !ctx.options.quiet) {
      ctx.out << "Consistency check of " << ld.name << " started.\n";
      ctx.out.flush();
    }
    const WaitResult r = WaitForOperation(ctx, *t, ProgressShowFor(ctx));
    entry.update(WaitResultJson(*t, r));
    entry["message"] = r.message;
    results.push_back(entry);
    worst = std::max(worst, r.exitStatus);
    interrupted = r.outcome == WaitOutcome::kInterrupted;
    // An unreachable daemon ends the loop, and logical drives not yet visited get no entry; the
    // JSON document below still lists those that were.
    if (r.outcome == WaitOutcome::kUnreachable) break;
  }
  if (ctx.options.json)
    ctx.PrintDocument(Json{{"command", "check"},
                           {"target", "all"},
                           {"ok", worst == kExitOk},
                           {"results", results}},
                      worst, -1);
  return worst;
}

}  // namespace orvik
