// watch: the status view kept on the screen. The daemon's change query
// says when to read again (asked at most once a second), and the view is
// read again every poll interval besides. Each frame is written over the
// last from the top, line by line with the rest of each line cleared, so
// nothing blanks in between. q or an interrupt ends it; the exit status is
// what `status` would give for the last view.
#include <chrono>
#include <sstream>

#include "client/commands.h"
#include "client/health.h"
#include "client/json_document.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "protocol/function_codes.h"
#include "settings/options_record.h"

namespace orvik {
namespace {

constexpr std::chrono::milliseconds kChangeLook{1000};
constexpr int kDefaultPollSeconds = 5;

int PollSeconds(ConsoleSession& s) {
  Answer a = s.Ask(GET_SETTINGS);
  if (!a.ok() || a.data.size() < kOptionsRecordSize) return kDefaultPollSeconds;
  const int32_t seconds = DecodeOptionsRecord(a.data).pollInterval;
  return seconds >= 1 && seconds <= 98 ? seconds : kDefaultPollSeconds;
}

// The frame held to the terminal's size: long lines would wrap and push
// the next frame's top out of place.
std::string Fit(const std::string& text, std::pair<int, int> size) {
  std::istringstream in(text);
  std::string out, line;
  for (int row = 0; row + 1 < size.first && std::getline(in, line); ++row) {
    if (line.size() > size_t(size.second)) line.resize(size_t(size.second));
    out += line + "\033[K\n";
  }
  return out;
}

}  // namespace

int RunWatch(CommandContext& ctx) {
  if (!ctx.terminal.ShowsOutput())
    return ctx.Fail(kExitUsage,
                    "watch redraws the view in place and needs a terminal; use \"orvikctl "
                    "status\" for one look or \"orvikctl events --follow\" to follow changes");
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  int pollSeconds = PollSeconds(*s);
  int exitStatus = kExitOk;
  ctx.out << "\033[H\033[2J";
  for (;;) {
    std::string body;
    if (s) {
      ArraySnapshot snapshot;
      if (ReadArraySnapshot(*s, snapshot)) {
        exitStatus = AssessHealth(snapshot, ctx.options.utc).bits;
        body = RenderStatusTable(snapshot, ctx.options.utc);
      } else {
        s = nullptr;
      }
    }
    if (!s) {
      OpenError error;
      s = ctx.Reconnect(error);
      if (s) continue;
      exitStatus = kExitUnreachable;
      body = error.message + "; trying again\n";
    }
    const std::string head = "orvikctl watch  " + DescribedHost(ctx.options.endpoint) + "  every " +
                             std::to_string(pollSeconds) + " s and on every change; q quits  " +
                             TimeText(time_t(ctx.clock.WallSeconds()), ctx.options.utc) + "\n\n";
    ctx.out << "\033[H" << Fit(head + body, ctx.terminal.Size()) << "\033[J";
    ctx.out.flush();

    const auto next = ctx.clock.Monotonic() + std::chrono::seconds(s ? pollSeconds : 1);
    bool redraw = false;
    while (!redraw) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - ctx.clock.Monotonic());
      if (left.count() <= 0) break;
      char key = 0;
      const Terminal::Wake w = ctx.terminal.WaitForKey(std::min(left, kChangeLook), key);
      if (w == Terminal::Wake::kInterrupted ||
          (w == Terminal::Wake::kKey && (key == 'q' || key == 'Q')))
        return exitStatus;
      if (w == Terminal::Wake::kTimeout && s) {
        const std::optional<bool> changed = s->ConfigurationChanged();
        if (s->failure() != ClientStatus::kOk) break;
        if (changed && *changed) {
          redraw = true;
          pollSeconds = PollSeconds(*s);
        }
      }
    }
  }
}

}  // namespace orvik
