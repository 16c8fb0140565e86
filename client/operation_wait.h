// Following a logical drive's operation to its end (--wait): its progress
// as the daemon reports it, and its result from the operation events the
// daemon posts. The wait is the console's only: interrupting it, or the
// daemon going silent, leaves the operation running in the driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/console_context.h"
#include "client/status_view.h"
#include "protocol/reply_blocks.h"

namespace orvik {

struct WaitTarget {
  int32_t logicalDrive = 0;
  std::string name;  // "Logical Drive#0"
  RunningOperation operation = RunningOperation::kNone;
  // Drive addresses of its members: rebuild events name drives, not the
  // logical drive.
  std::vector<int32_t> driveAddresses;
  uint32_t eventsBefore = 0;  // the event counter before the start
  bool adopted = false;       // it was running already when the wait began
  bool stopping = false;      // this console stopped it: its end is what is waited for
};

enum class WaitOutcome {
  kCompleted,    // without errors or mismatches
  kFoundErrors,  // completed with errors or mismatches
  kAborted,
  kStoppedElsewhere,  // stopped, not by this console
  kEnded,             // it ended; how was not among the events
  kInterrupted,       // the person stopped waiting
  kUnreachable,       // the daemon stopped answering for longer than --timeout
};

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kEnded;
  int exitStatus = kExitOk;
  std::string message;  // the closing sentence
  std::optional<uint32_t> errors;
  std::optional<uint32_t> mismatches;
  int64_t seconds = 0;  // how long the wait took
};

// What to show while waiting.
enum class ProgressShow { kNone, kPlain, kTerminal };

// The target of an operation on logical drive `ld`, read before it starts
// (the event counter marks where its events begin). None when the daemon
// stopped answering.
std::optional<WaitTarget> PrepareWait(ConsoleSession& session, int32_t ld, const std::string& name,
                                      RunningOperation operation);

// Follows the target until its operation ends, the daemon stays silent for
// longer than the console's --timeout, or the wait is interrupted.
WaitResult WaitForOperation(CommandContext& ctx, const WaitTarget& target, ProgressShow show);

// How progress is shown for this command line: nothing with --json or
// --quiet, one line redrawn in place on a terminal, plain lines elsewhere.
ProgressShow ProgressShowFor(CommandContext& ctx);

// Plain lines come once per 5 % or once a minute, whichever is rarer.
bool PlainLineDue(uint32_t lastPercent, std::chrono::steady_clock::time_point lastLine,
                  uint32_t percent, std::chrono::steady_clock::time_point now);

// "Logical Drive#0  rebuild  [#####...............]  25%  time left 3m 10s"
std::string ProgressLine(const std::string& name, const LogicalDriveStatus& status,
                         std::optional<int32_t> secondsLeft, bool bar);

// "completed", "completed with errors", "aborted", "stopped elsewhere",
// "ended", "interrupted", "unreachable".
const char* WaitOutcomeName(WaitOutcome outcome);

// The result's members of a --json document.
Json WaitResultJson(const WaitTarget& target, const WaitResult& result);

}  // namespace orvik
