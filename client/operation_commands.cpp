// The commanding requests: start and stop operations on a logical drive,
// and the drive commands. An operation that already runs is not started
// again; what costs data is confirmed first; a refusal is explained from
// what the daemon says about the target: its state and the operations it
// allows now.
#include <array>
#include <string>

#include "client/commands.h"
#include "client/confirmation.h"
#include "client/drive_names.h"
#include "client/json_document.h"
#include "client/operation_wait.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "database/records.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

// One row serves three jobs: command is matched to pick the row, code is the request sent to the
// daemon, and the two texts word the outcome. Refusal puts the target's name after attempt, while
// Fill puts it into done.
struct Operation {
  const char* command;
  int32_t code;
  const char* attempt;  // "start a rebuild of"
  const char* done;     // "Rebuild of %s started." with the target's name
  uint32_t allowBit;    // its bit in the allowed-operations mask; 0: none
};

// Bits of the allowed-operations masks and what they allow.
struct MaskBit {
  uint32_t bit;
  const char* text;
};

// Here command is the word the user types. It is "init", while the running operation is called
// "initialization"; RunLogicalDriveCommand translates between the two.
constexpr std::array<Operation, 3> kLogicalDriveOperations = {{
    {"rebuild", START_REBUILD, "start a rebuild of", "Rebuild of %s started.", 1u << 1},
    {"check", START_CONSISTENCY_CHECK, "start a consistency check of",
     "Consistency check of %s started.", 1u << 0},
    {"init", START_INITIALIZATION, "start an initialization of", "Initialization of %s started.",
     1u << 2},
}};

// Here command is compared with the name of the running operation, not with a typed word, because
// the user types just "stop". With allowBit 0, a refused stop skips AllowedText's first sentence
// and lists what the mask allows.
constexpr std::array<Operation, 3> kStopOperations = {{
    {"rebuild", STOP_REBUILD, "stop the rebuild of", "Rebuild of %s stopped.", 0},
    {"check", STOP_CONSISTENCY_CHECK, "stop the consistency check of",
     "Consistency check of %s stopped.", 0},
    {"initialization", STOP_INITIALIZATION, "stop the initialization of",
     "Initialization of %s stopped.", 0},
}};

// Each allowBit must agree with the bit of the same meaning in kDriveMask, or a refusal would be
// explained with the wrong reason.
constexpr std::array<Operation, 4> kDriveOperations = {{
    {"fail", FAIL_DRIVE, "fail", "%s is now failed.", 1u << 2},
    {"spare", MAKE_HOT_SPARE, "make a hot spare of", "%s is now a hot spare.", 1u << 3},
    {"restore", RESTORE_FAILED_DRIVE, "restore", "%s was restored.", 1u << 4},
    {"rebuild-drive", START_DRIVE_REBUILD, "start a rebuild onto", "Rebuild onto %s started.",
     1u << 1},
}};

constexpr std::array<MaskBit, 4> kLogicalDriveMask = {{
    {1u << 0, "consistency check"},
    {1u << 1, "rebuild"},
    {1u << 2, "initialization"},
    {1u << 3, "delete"},
}};

constexpr std::array<MaskBit, 5> kDriveMask = {{
    {1u << 0, "stop the rebuild onto it"},
    {1u << 1, "rebuild onto it"},
    {1u << 2, "fail"},
    {1u << 3, "hot spare"},
    {1u << 4, "restore"},
}};

// Replaces the first %s by search, not by printf formatting, so a percent sign inside a drive's
// name is copied as it is. A pattern without %s comes back unchanged.
std::string Fill(const char* pattern, const std::string& name) {
  std::string s = pattern;
  size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, name);
  return s;
}

// Turns a mask into the second half of a refusal. For a refused rebuild of a logical drive (bit
// 1), mask 5 gives "it allows now: consistency check, initialization", while mask 2 gives the
// sentence that the driver did not carry it out. Bits without a table row add no text.
template <size_t N>
std::string AllowedText(std::optional<int32_t> mask, const std::array<MaskBit, N>& bits,
                        const Operation& op) {
  // No mask is different from mask 0: an unread mask yields empty text, which Refusal leaves out,
  // while 0 yields "it allows no operation now".
  if (!mask) return "";
  if (op.allowBit != 0 && (uint32_t(*mask) & op.allowBit))
    return "it allows that now, but the driver did not carry it out";
  std::string text;
  for (const MaskBit& b : bits)
    if (uint32_t(*mask) & b.bit) text += (text.empty() ? "" : ", ") + std::string(b.text);
  return text.empty() ? "it allows no operation now" : "it allows now: " + text;
}

int Report(CommandContext& ctx, const std::string& command, const std::string& target, bool ok,
           const std::string& message) {
  const int status = ok ? kExitOk : kExitRefused;
  if (ctx.options.json) {
    ctx.PrintDocument(
        Json{{"command", command}, {"target", target}, {"ok", ok}, {"message", message}}, status,
        -1);
  } else if (ok) {
    ctx.out << message << "\n";
  }
  if (!ok) ctx.err << "orvikctl: " << message << "\n";
  return status;
}

// The start's sentence, then the operation followed to its end; with
// --json one document at the end, the start and the result in it.
int ReportWait(CommandContext& ctx, const std::string& command, const std::string& target,
               const std::string& started, const WaitTarget& t) {
  if (!ctx.options.json && !ctx.options.quiet) {
    ctx.out << started << "\n";
    ctx.out.flush();
  }
  const WaitResult r = WaitForOperation(ctx, t, ProgressShowFor(ctx));
  if (ctx.options.json) {
    Json body{{"command", command},
              {"target", target},
              {"ok", r.exitStatus == kExitOk},
              {"message", r.message},
              {"started", started}};
    body.update(WaitResultJson(t, r));
    ctx.PrintDocument(body, r.exitStatus, -1);
  }
  return r.exitStatus;
}

RunningOperation OperationOf(const std::string& command) {
  if (command == "rebuild" || command == "rebuild-drive") return RunningOperation::kRebuild;
  if (command == "check") return RunningOperation::kCheck;
  return RunningOperation::kInitialization;
}

// Why the daemon said no: its own text, else the target's state and mask.
std::string Refusal(const Answer& a, const Operation& op, const std::string& name,
                    const std::string& state, const std::string& allowed) {
  std::string text = std::string("the daemon refused to ") + op.attempt + " " + name;
  const std::string said = a.Text();
  if (!said.empty() && said != kInvalidParameterText) return text + ": " + said;
  std::string why = state.empty() ? "" : "it is " + state;
  if (!allowed.empty()) why += (why.empty() ? "" : "; ") + allowed;
  return why.empty() ? text : text + ": " + why;
}

// Accepts 0 and up. On false the usage error has already been reported through ctx.Fail, so the
// caller just returns kExitUsage.
bool LogicalDriveNumber(CommandContext& ctx, int32_t& number) {
  // The two branches have different types, so the result is a temporary string; the const
  // reference keeps it alive until the function ends.
  const std::string& text = ctx.options.arguments.empty() ? "" : ctx.options.arguments[0];
  if (!ParseDecimal(text, number) || number < 0) {
    ctx.Fail(kExitUsage,
             ctx.options.command + " takes a logical-drive number (decimal), not \"" + text + "\"");
    return false;
  }
  return true;
}

std::string RunningText(const LogicalDriveStatus& s) {
  return OperationName(s.operation) + " (" + std::to_string(s.progress) + "% done)";
}

// The logical drive a rebuild onto drive `number` runs on: the drive's
// own once it is a member, else the one rebuilding. false when the daemon
// stopped answering.
bool RebuildingLogicalDrive(ConsoleSession& s, int32_t number, WaitTarget& t) {
  ArraySnapshot array;
  if (!ReadArraySnapshot(s, array)) return false;
  std::optional<int32_t> ld;
  if (const DriveView* d = array.DriveByNumber(number)) ld = d->logicalDrive;
  if (!ld || *ld == int32_t(kSparePoolNumber))
    for (const LogicalDriveView& v : array.logicalDrives)
      if (v.kind != SPARE_POOL_KIND && v.status.operation == RunningOperation::kRebuild)
        ld = v.number;
  if (ld) t.logicalDrive = *ld;
  for (const LogicalDriveView& v : array.logicalDrives)
    if (v.number == t.logicalDrive) t.name = v.name;
  if (t.name.empty()) t.name = "Logical Drive#" + std::to_string(t.logicalDrive);
  for (const DriveView& d : array.drives)
    if (d.logicalDrive && *d.logicalDrive == t.logicalDrive) t.driveAddresses.push_back(d.address);
  return true;
}

// 3 of "3.0"; 0 when the text is no version.
int IrcdMajor(const std::string& version) {
  int major = 0;
  for (char c : version) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
  }
  return major;
}

// Among the operation names used here, "initialization" is the one that begins with a vowel.
const char* Article(const std::string& operation) {
  return operation == "initialization" ? "An" : "A";
}

}  // namespace

int RunLogicalDriveCommand(CommandContext& ctx) {
  const std::string& name = ctx.options.command;
  if (name == "check" && ctx.options.all) {
    if (!ctx.options.arguments.empty())
      return ctx.Fail(kExitUsage, "check takes a logical-drive number or --all, not both");
    return RunCheckAll(ctx);
  }
  if (name == "check" && ctx.options.arguments.empty())
    return ctx.Fail(kExitUsage, "check takes a logical-drive number, or --all");
  int32_t ld = 0;
  if (!LogicalDriveNumber(ctx, ld)) return kExitUsage;
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  // What the daemon refuses for sure is refused here, before any question.
  ArraySnapshot array;
  if (!ReadArraySnapshot(*s, array)) return ctx.LostDaemon();
  const LogicalDriveView* view = nullptr;
  std::string known;
  for (const LogicalDriveView& l : array.logicalDrives) {
    if (l.number == ld) view = &l;
    if (l.kind != SPARE_POOL_KIND) known += (known.empty() ? "" : ", ") + std::to_string(l.number);
  }
  const std::string target = "Logical Drive#" + std::to_string(ld);
  if (!view || view->kind == SPARE_POOL_KIND)
    return Report(
        ctx, name, target, false,
        (view ? view->name + " is the spare pool, which holds hot spares and no data"
              : "the daemon knows no logical drive " + std::to_string(ld)) +
            (known.empty() ? "; there is no logical drive" : "; the logical drives are " + known) +
            "; nothing was sent");
  const std::string display = view->name;
  if (name == "init" && IrcdMajor(array.ircdVersion) < 3)
    return Report(ctx, name, display, false,
                  "initialization needs a controller of IRCD 3 or later (this one has IRCD " +
                      array.ircdVersion + "); nothing was sent");
  const LogicalDriveStatus now = view->status;
  const std::string running = OperationName(now.operation);

  const Operation* op = nullptr;
  if (name == "stop") {
    for (const Operation& o : kStopOperations)
      if (running == o.command) op = &o;
    if (!op) {
      // What this console was to see end has ended already.
      if (ctx.options.waitForEnd)
        return Report(ctx, name, display, true, "Nothing runs on " + display + ".");
      return Report(ctx, name, display, false, "nothing runs on " + display + " to stop");
    }
    if (now.operation == RunningOperation::kRebuild &&
        !Confirmed(ctx, "Stopping the rebuild leaves " + display +
                            " without its second copy until a rebuild runs again"))
      return kExitRefused;
  } else {
    for (const Operation& o : kLogicalDriveOperations)
      if (name == o.command) op = &o;
    if (!op) return ctx.Fail(kExitUsage, "unknown command " + name);
    const std::string wanted = name == "init" ? "initialization" : name;
    if (running == wanted) {
      const std::string already =
          std::string(Article(wanted)) + " " + RunningText(now) + " already runs on " + display;
      if (!ctx.options.waitForEnd)
        return Report(ctx, name, display, false, already + "; nothing was sent");
      // Waiting for it is what was asked for: follow the one that runs.
      std::optional<WaitTarget> t = PrepareWait(*s, ld, display, now.operation);
      if (!t) return ctx.LostDaemon();
      t->adopted = true;
      return ReportWait(ctx, name, display, already + "; following it.", *t);
    }
    if (name == "init" && !Confirmed(ctx, "Initializing " + display + " erases all data on it"))
      return kExitRefused;
  }
  if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();

  std::optional<WaitTarget> wait;
  if (ctx.options.waitForEnd) {
    const bool stopping = name == "stop";
    wait = PrepareWait(*s, ld, display, stopping ? now.operation : OperationOf(name));
    if (!wait) return ctx.LostDaemon();
    wait->stopping = wait->adopted = stopping;
  }
  Answer a = s->Ask(op->code, {ld});
  if (!a.delivered()) return ctx.LostDaemon();
  if (a.ok() && wait) return ReportWait(ctx, name, display, Fill(op->done, display), *wait);
  if (a.ok()) return Report(ctx, name, display, true, Fill(op->done, display));
  const std::string state = s->Text(GET_LOGICAL_DRIVE_STATE_TEXT, {ld});
  const std::string allowed =
      AllowedText(s->Word(GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, {ld}), kLogicalDriveMask, *op);
  if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
  return Report(ctx, name, display, false, Refusal(a, *op, display, state, allowed));
}

int RunDriveCommand(CommandContext& ctx) {
  const std::string& name = ctx.options.command;
  const std::string given = ctx.options.arguments.empty() ? "" : ctx.options.arguments[0];
  DriveName driveName;
  std::string error;
  if (!ParseDriveName(given, driveName, error)) return ctx.Fail(kExitUsage, error);
  const Operation* op = nullptr;
  for (const Operation& o : kDriveOperations)
    if (name == o.command) op = &o;
  if (!op) return ctx.Fail(kExitUsage, "unknown command " + name);
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  ArraySnapshot array;
  if (!ReadArraySnapshot(*s, array)) return ctx.LostDaemon();
  const DriveView* drive = ResolveDrive(array.drives, driveName, error);
  if (!drive)
    return Report(ctx, name, given, false,
                  driveName.kind == DriveName::Kind::kNumber && !driveName.controller
                      ? "the daemon knows no drive " + given
                      : "\"" + given + "\": " + error);
  const int32_t number = drive->number;
  const std::string display = DriveDisplayName(*drive);

  if (name == "fail")
    if (auto consequence = FailConsequence(array, *drive))
      if (!Confirmed(ctx, "Failing " + display + ": " + *consequence)) return kExitRefused;
  if (name == "rebuild-drive" && drive->logicalDrive)
    for (const LogicalDriveView& ld : array.logicalDrives)
      if (ld.number == *drive->logicalDrive && ld.status.operation == RunningOperation::kRebuild)
        return Report(
            ctx, name, display, false,
            "A " + RunningText(ld.status) + " already runs on " + ld.name + "; nothing was sent");

  std::optional<WaitTarget> wait;
  if (ctx.options.waitForEnd && op->code == START_DRIVE_REBUILD) {
    wait = PrepareWait(*s, drive->logicalDrive.value_or(-1), "", RunningOperation::kRebuild);
    if (!wait) return ctx.LostDaemon();
    wait->driveAddresses.push_back(drive->address);
  }
  Answer a = s->Ask(op->code, {number});
  if (!a.delivered()) return ctx.LostDaemon();
  if (a.ok() && wait) {
    if (!RebuildingLogicalDrive(*s, number, *wait)) return ctx.LostDaemon();
    return ReportWait(ctx, name, display, Fill(op->done, display), *wait);
  }
  if (a.ok()) return Report(ctx, name, display, true, Fill(op->done, display));
  const std::string state = s->Text(GET_DRIVE_STATE_TEXT, {number});
  Answer mask = s->Ask(GET_DRIVE_ALLOWED_OPERATIONS, {number});
  std::optional<int32_t> bits;
  if (mask.ok() && !mask.data.empty()) bits = mask.data[0];
  if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
  std::string refusal = Refusal(a, *op, display, state, AllowedText(bits, kDriveMask, *op));
  if (drive->state == kDriveFailed) refusal += ". " + FailedDriveAdvice(given);
  return Report(ctx, name, display, false, refusal);
}

}  // namespace orvik
