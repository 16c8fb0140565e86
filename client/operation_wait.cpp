#include "client/operation_wait.h"

#include <algorithm>

#include "client/array_snapshot.h"
#include "client/text_format.h"
#include "client/time_left.h"
#include "database/records.h"
#include "log/operation_events.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

constexpr std::chrono::milliseconds kLookInterval{1000};
// An operation not seen running yet may still be starting in the driver.
constexpr std::chrono::milliseconds kStartGrace{5000};
constexpr uint32_t kPlainLineStep = 5;
constexpr std::chrono::seconds kPlainLineInterval{60};
constexpr int kBarWidth = 20;

const char* Title(RunningOperation op) {
  switch (op) {
    case RunningOperation::kRebuild:
      return "Rebuild";
    case RunningOperation::kCheck:
      return "Consistency check";
    default:
      return "Initialization";
  }
}

std::optional<OperationKind> EventKind(RunningOperation op) {
  switch (op) {
    case RunningOperation::kRebuild:
      return OperationKind::kRebuild;
    case RunningOperation::kCheck:
      return OperationKind::kCheck;
    case RunningOperation::kInitialization:
      return OperationKind::kInitialization;
    case RunningOperation::kNone:
      break;
  }
  return std::nullopt;
}

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The end of the target's operation among the events, if this is one.
std::optional<WaitResult> EndFrom(const OperationEvent& e, const WaitTarget& t) {
  const std::optional<OperationKind> kind = EventKind(t.operation);
  if (e.type() != EVENT_OPERATION || !kind || e.b(1) > 11) return std::nullopt;
  if (e.b(1) % 3 != uint8_t(*kind)) return std::nullopt;
  const auto phase = OperationPhase(e.b(1) / 3);
  if (phase == OperationPhase::kStarted) return std::nullopt;
  if (e.b(2) == kNoDrive) {
    const auto& a = t.driveAddresses;
    const bool ours = a.empty() || std::count(a.begin(), a.end(), e.b(3)) > 0 ||
                      std::count(a.begin(), a.end(), e.b(4)) > 0;
    if (!ours) return std::nullopt;
  } else if (e.b(2) != t.logicalDrive) {
    return std::nullopt;
  }
  const std::string what = std::string(Title(t.operation)) + " of " + t.name;
  WaitResult r;
  if (t.stopping) {
    r.outcome = WaitOutcome::kCompleted;
    r.message = what + " has ended.";
    return r;
  }
  switch (phase) {
    case OperationPhase::kCompleted: {
      if (t.operation == RunningOperation::kInitialization) {
        r.outcome = WaitOutcome::kCompleted;
        r.message = what + " completed.";
        return r;
      }
      const uint32_t errors = uint32_t(e.b(5) | e.b(6) << 8);
      const uint32_t mismatches = uint32_t(e.b(7) | e.b(8) << 8);
      r.errors = errors;
      r.mismatches = mismatches;
      if (errors == 0 && mismatches == 0) {
        r.outcome = WaitOutcome::kCompleted;
        r.message = what + " completed without errors.";
      } else {
        r.outcome = WaitOutcome::kFoundErrors;
        r.exitStatus = kExitRefused;
        r.message = what + " completed with " + Plural(errors, "error", "errors") + " and " +
                    Plural(mismatches, "mismatch", "mismatches") + ".";
      }
      return r;
    }
    case OperationPhase::kAborted:
      r.outcome = WaitOutcome::kAborted;
      r.exitStatus = kExitRefused;
      r.message = what + " was aborted.";
      return r;
    default:
      r.outcome = WaitOutcome::kStoppedElsewhere;
      r.exitStatus = kExitRefused;
      r.message = what + " was stopped, not by this console.";
      return r;
  }
}

// An end the events did not tell: a stop asked for has happened; a rebuild
// or initialization that left the logical drive optimal went well;
// anything else cannot be called a success.
WaitResult EndedUnseen(const WaitTarget& t, const LogicalDriveStatus& now,
                       const std::string& stateText) {
  WaitResult r;
  const std::string what = std::string(Title(t.operation)) + " of " + t.name;
  r.outcome = WaitOutcome::kEnded;
  if (t.stopping) {
    r.message = what + " has ended.";
    return r;
  }
  const bool fine = t.operation != RunningOperation::kCheck && now.state == kLogicalDriveOptimal;
  r.exitStatus = fine ? kExitOk : kExitRefused;
  r.message = what + " has ended; how is not among the daemon's events (" + t.name + " is " +
              (stateText.empty() ? "in state " + std::to_string(now.state) : stateText) + ").";
  return r;
}

// The line on the terminal or the plain lines of a log.
class ProgressPrinter {
 public:
  ProgressPrinter(CommandContext& ctx, const WaitTarget& t, ProgressShow show)
      : ctx_(ctx), t_(t), show_(show) {}

  void Reading(const LogicalDriveStatus& s, std::optional<int32_t> left) {
    const auto now = ctx_.clock.Monotonic();
    if (show_ == ProgressShow::kTerminal) {
      Redraw(ProgressLine(t_.name, s, left, true));
    } else if (show_ == ProgressShow::kPlain) {
      if (printed_ && !PlainLineDue(lastPercent_, lastLine_, s.progress, now)) return;
      ctx_.out << ProgressLine(t_.name, s, left, false) << "\n";
      ctx_.out.flush();
    }
    printed_ = true;
    lastPercent_ = s.progress;
    lastLine_ = now;
  }

  // The closing sentence: in place of the line on a terminal; on the error
  // stream when it is about the wait rather than the operation.
  void Close(const WaitResult& r) {
    if (ctx_.options.json) return;
    const bool aboutWait =
        r.outcome == WaitOutcome::kInterrupted || r.outcome == WaitOutcome::kUnreachable;
    if (show_ == ProgressShow::kTerminal && width_ > 0) {
      if (aboutWait) {
        ctx_.out << "\n";
      } else {
        // Whole, even where it wraps: it is the last line.
        Redraw(r.message, false);
        ctx_.out << "\n";
        ctx_.out.flush();
        return;
      }
    }
    ctx_.out.flush();
    if (aboutWait)
      ctx_.Fail(r.exitStatus, r.message);
    else
      ctx_.out << r.message << "\n";
    ctx_.out.flush();
  }

 private:
  // `fit`: held to the terminal's width; a line that wraps would be
  // redrawn by \r only in its last part.
  void Redraw(std::string line, bool fit = true) {
    const size_t columns = size_t(std::max(ctx_.terminal.Size().second, 2));
    if (fit && line.size() >= columns) line.resize(columns - 1);
    ctx_.out << "\r" << line;
    if (line.size() < width_) ctx_.out << std::string(width_ - line.size(), ' ');
    width_ = std::max(width_, line.size());
    ctx_.out.flush();
  }

  CommandContext& ctx_;
  const WaitTarget& t_;
  ProgressShow show_;
  bool printed_ = false;
  uint32_t lastPercent_ = 0;
  SteadyTime lastLine_{};
  size_t width_ = 0;
};

// Operation events first..last; the end of the target's operation if one
// is among them.
std::optional<WaitResult> ScanEvents(ConsoleSession& s, const WaitTarget& t, uint32_t first,
                                     uint32_t last) {
  for (uint32_t n = first; n >= 1 && n <= last; ++n) {
    Answer a = s.Ask(GET_EVENT, {int32_t(n)});
    if (!a.ok() || a.data.size() < kOperationEventSize) continue;
    const OperationEvent e = DecodeOperationEvent(
        std::span<const uint8_t, kOperationEventSize>(a.data.data(), kOperationEventSize));
    if (auto end = EndFrom(e, t)) return end;
  }
  return std::nullopt;
}

}  // namespace

bool PlainLineDue(uint32_t lastPercent, SteadyTime lastLine, uint32_t percent, SteadyTime now) {
  return percent >= lastPercent + kPlainLineStep && now - lastLine >= kPlainLineInterval;
}

std::string ProgressLine(const std::string& name, const LogicalDriveStatus& s,
                         std::optional<int32_t> left, bool bar) {
  const uint32_t percent = std::min<uint32_t>(s.progress, 100);
  const std::string op = OperationName(s.operation);
  if (!bar)
    return name + ": " + op + " " + std::to_string(percent) + "%, time left " + TimeLeftText(left);
  const int filled = int(percent) * kBarWidth / 100;
  return name + "  " + op + "  [" + std::string(size_t(filled), '#') +
         std::string(size_t(kBarWidth - filled), '.') + "]  " + std::to_string(percent) +
         "%  time left " + TimeLeftText(left);
}

const char* WaitOutcomeName(WaitOutcome o) {
  switch (o) {
    case WaitOutcome::kCompleted:
      return "completed";
    case WaitOutcome::kFoundErrors:
      return "completed with errors";
    case WaitOutcome::kAborted:
      return "aborted";
    case WaitOutcome::kStoppedElsewhere:
      return "stopped elsewhere";
    case WaitOutcome::kEnded:
      return "ended";
    case WaitOutcome::kInterrupted:
      return "interrupted";
    case WaitOutcome::kUnreachable:
      return "unreachable";
  }
  return "ended";
}

ProgressShow ProgressShowFor(CommandContext& ctx) {
  if (ctx.options.json || ctx.options.quiet) return ProgressShow::kNone;
  return ctx.terminal.ShowsOutput() ? ProgressShow::kTerminal : ProgressShow::kPlain;
}

std::optional<WaitTarget> PrepareWait(ConsoleSession& s, int32_t ld, const std::string& name,
                                      RunningOperation operation) {
  WaitTarget t;
  t.logicalDrive = ld;
  t.name = name;
  t.operation = operation;
  t.eventsBefore = uint32_t(s.Word(GET_EVENT_COUNTER).value_or(0));
  std::vector<DriveView> drives;
  if (!ReadDrives(s, drives)) return std::nullopt;
  for (const DriveView& d : drives)
    if (d.logicalDrive && *d.logicalDrive == ld) t.driveAddresses.push_back(d.address);
  if (s.failure() != ClientStatus::kOk) return std::nullopt;
  return t;
}

WaitResult WaitForOperation(CommandContext& ctx, const WaitTarget& target, ProgressShow show) {
  // From here on an interrupt ends the wait, not the process.
  ctx.sleeper.Sleep(std::chrono::milliseconds(0));
  const auto started = ctx.clock.Monotonic();
  auto lastAnswer = started;
  const std::string what = std::string(Title(target.operation)) + " of " + target.name;
  const std::string goesOn =
      "the " + OperationName(target.operation) + " of " + target.name + " goes on";
  ProgressPrinter printer(ctx, target, show);
  WaitTarget t = target;
  uint32_t seen = t.eventsBefore;
  bool sawRunning = t.adopted;
  int64_t firstProgress = -1;  // the first reading's percent
  bool moving = !t.adopted;
  ConsoleSession* s = ctx.Session();

  auto finish = [&](WaitResult r) {
    r.seconds =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.Monotonic() - started).count();
    printer.Close(r);
    return r;
  };

  for (;;) {
    if (s) {
      Answer status = s->Ask(GET_LOGICAL_DRIVE_STATUS, {t.logicalDrive});
      const std::optional<int32_t> counter = s->Word(GET_EVENT_COUNTER);
      if (s->failure() == ClientStatus::kOk && counter) {
        lastAnswer = ctx.clock.Monotonic();
        const uint32_t now = uint32_t(*counter);
        if (now < seen) {
          // The daemon restarted: its events start again at 1, and what
          // it says of the operation now comes from the driver anew.
          seen = 0;
          moving = false;
          firstProgress = -1;
        }
        if (auto end = ScanEvents(*s, t, seen + 1, now)) return finish(*end);
        if (s->failure() == ClientStatus::kOk) seen = now;
        LogicalDriveStatus st;
        if (status.ok())
          if (auto decoded = DecodeLogicalDriveStatus(status.data)) st = *decoded;
        if (status.ok() && st.operation == t.operation) {
          sawRunning = true;
          if (firstProgress < 0) firstProgress = st.progress;
          if (int64_t(st.progress) != firstProgress) moving = true;
          printer.Reading(st, KnownSecondsRemaining(st, moving));
        } else if (status.ok() && (sawRunning || ctx.clock.Monotonic() - started >= kStartGrace)) {
          // One more look: the end's event may have come since.
          const uint32_t last = uint32_t(s->Word(GET_EVENT_COUNTER).value_or(int32_t(seen)));
          if (auto end = ScanEvents(*s, t, seen + 1, last)) return finish(*end);
          const std::string stateText = s->Text(GET_LOGICAL_DRIVE_STATE_TEXT, {t.logicalDrive});
          return finish(EndedUnseen(t, st, stateText));
        } else if (!status.ok() && s->failure() == ClientStatus::kOk) {
          WaitResult r;
          r.outcome = WaitOutcome::kEnded;
          r.exitStatus = kExitRefused;
          r.message = what + ": the daemon no longer knows " + t.name + ".";
          return finish(r);
        }
      }
      if (s->failure() != ClientStatus::kOk) s = nullptr;
    }
    if (!s && ctx.clock.Monotonic() - lastAnswer > ctx.options.timeout) {
      WaitResult r;
      r.outcome = WaitOutcome::kUnreachable;
      r.exitStatus = kExitUnreachable;
      r.message = "the daemon has not answered for " +
                  DurationText(std::chrono::duration_cast<std::chrono::seconds>(
                                   ctx.clock.Monotonic() - lastAnswer)
                                   .count()) +
                  "; stopped waiting (this console leaves the " + OperationName(t.operation) +
                  " of " + t.name + " as it is)";
      return finish(r);
    }
    if (!ctx.sleeper.Sleep(kLookInterval)) {
      WaitResult r;
      r.outcome = WaitOutcome::kInterrupted;
      r.exitStatus = kExitRefused;
      r.message = "stopped waiting; " + goesOn;
      return finish(r);
    }
    if (!s) {
      OpenError error;
      s = ctx.Reconnect(error);
    }
  }
}

Json WaitResultJson(const WaitTarget& t, const WaitResult& r) {
  return {{"logicalDrive", t.logicalDrive},
          {"operation", OperationName(t.operation)},
          {"result", WaitOutcomeName(r.outcome)},
          {"errors", r.errors ? Json(*r.errors) : Json(nullptr)},
          {"mismatches", r.mismatches ? Json(*r.mismatches) : Json(nullptr)},
          {"seconds", r.seconds}};
}

}  // namespace orvik
