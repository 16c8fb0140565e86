/*
 * Gets consent for a destructive command and works out what failing a drive would cost.
 * FailConsequence judges from a snapshot alone, without asking the daemon; its sentence has no
 * full stop because Confirmed adds one when it prints a consequence.
 */
#include "client/confirmation.h"

#include <algorithm>
#include <cctype>

#include "database/records.h"

namespace orvik {
namespace {

bool InSync(uint32_t state) { return state == kDriveOnline || state == kDriveCritical; }

bool IsYes(std::string answer) {
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  // Drops trailing white space such as a carriage return, so "Yes\r" counts; a leading blank is
  // kept and makes the answer a no.
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
    answer.pop_back();
  return answer == "y" || answer == "yes";
}

}  // namespace

bool Confirmed(CommandContext& ctx, const std::string& consequence) {
  if (ctx.options.yes) return true;
  if (!ctx.terminal.Interactive()) {
    ctx.Fail(kExitRefused, consequence +
                               ". Standard input is not a terminal: give --yes to go ahead. "
                               "Nothing was sent.");
    return false;
  }
  ctx.err << consequence << ".\nGo ahead? [y/N] ";
  ctx.err.flush();
  // End of input gives no answer at all and is treated like a no.
  const std::optional<std::string> answer = ctx.terminal.ReadLine();
  if (answer && IsYes(*answer)) return true;
  ctx.Fail(kExitRefused, "not confirmed; nothing was sent");
  return false;
}

std::optional<std::string> FailConsequence(const ArraySnapshot& a, const DriveView& drive) {
  if (!drive.logicalDrive || !InSync(drive.state)) return std::nullopt;
  const LogicalDriveView* ld = nullptr;
  for (const LogicalDriveView& l : a.logicalDrives)
    if (l.number == *drive.logicalDrive && l.kind != SPARE_POOL_KIND) ld = &l;
  if (!ld) return std::nullopt;
  const std::string offline = ld->name + " will go Offline: all data on it becomes unreachable";
  const std::string lastCopy = ld->name +
                               " will lose its last redundancy: one more failed drive makes all "
                               "data on it unreachable";
  // Leaves out the drive about to fail, so what is counted is what remains afterwards. A member
  // the snapshot does not know counts as lost.
  auto inSync = [&](int32_t number) {
    const DriveView* d = a.DriveByNumber(number);
    return d && d->number != drive.number && InSync(d->state);
  };
  const auto& m = ld->members;
  const auto at = std::find(m.begin(), m.end(), drive.number);
  if (at == m.end()) return std::nullopt;
  // With three members in sync, failing one leaves two copies and nothing to warn of; with two it
  // leaves the last copy; with none left the mirror goes offline.
  if (ld->kind == kKindRaid1) {
    const auto copies = std::count_if(m.begin(), m.end(), inSync);
    if (copies == 0) return offline;
    return copies == 1 ? std::optional<std::string>(lastCopy) : std::nullopt;
  }
  if (ld->kind == kKindRaid10) {
    // Members are mirror pairs in order: 0 with 1, 2 with 3.
    const size_t i = size_t(at - m.begin());
    // Flipping the lowest bit finds the other half of the pair: 2 gives 3 and 3 gives 2. The
    // bounds test covers a last member without a partner.
    const size_t partner = i ^ 1;
    if (partner >= m.size() || !inSync(m[partner])) return offline;
    return lastCopy;
  }
  return offline;  // no redundancy: RAID 0, spans, a single drive
}

}  // namespace orvik
