// test-alert: the daemon sends a TestMessage alert through every hook and
// mail it is configured with (SEND_TEST_ALERT), and the console waits for
// the outcome (GET_TEST_ALERT_RESULT), one line per target:
// "TARGET: RESULT". A line reports success when its result's first word is
// "ok"; the command exits 0 only when every line does (and there is one).
#include <cctype>
#include <sstream>

#include "client/commands.h"
#include "client/json_document.h"
#include "client/status_view.h"
#include "protocol/function_codes.h"
#include "server/dispatcher.h"

namespace orvik {
namespace {

constexpr std::chrono::milliseconds kPollEvery{500};
constexpr const char* kRunning = "running";

struct TargetResult {
  std::string target;
  std::string result;
  bool ok = false;
};

// Case is ignored, and the word has to end after the k: "OK" and "ok: sent" pass, while "okay"
// fails on its third character.
bool ReportsSuccess(const std::string& result) {
  if (result.size() < 2) return false;
  if (std::tolower(static_cast<unsigned char>(result[0])) != 'o' ||
      std::tolower(static_cast<unsigned char>(result[1])) != 'k')
    return false;
  return result.size() == 2 || !std::isalnum(static_cast<unsigned char>(result[2]));
}

std::vector<TargetResult> ParseResults(const std::string& text) {
  std::vector<TargetResult> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    TargetResult r;
    // Only the first ": " splits, so "/opt/a:b: ok: 2 sent" gives the target "/opt/a:b" and the
    // result "ok: 2 sent". A line without one becomes a target with an empty result, which counts
    // as a failure.
    const size_t colon = line.find(": ");
    r.target = colon == std::string::npos ? line : line.substr(0, colon);
    r.result = colon == std::string::npos ? "" : line.substr(colon + 2);
    r.ok = ReportsSuccess(r.result);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

int RunTestAlert(CommandContext& ctx) {
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  Answer sent = s->Ask(SEND_TEST_ALERT);
  if (!sent.delivered()) return ctx.LostDaemon();
  if (!sent.ok()) {
    const std::string said = sent.Text();
    // An unknown function code is told apart from other refusals by its exact text.
    if (said == kInvalidFunctionText)
      return ctx.Fail(kExitRefused, "this daemon does not know the test alert (an older version)");
    return ctx.Fail(kExitRefused,
                    "the daemon refused the test alert" + (said.empty() ? "" : ": " + said));
  }
  // Left out for JSON, so the output holds nothing but the document; the flush shows the line
  // before the wait starts.
  if (!ctx.options.json) {
    ctx.out << "Test alert sent; waiting for every hook and mail to report.\n";
    ctx.out.flush();
  }
  std::chrono::milliseconds waited{0};
  Answer result;
  for (;;) {
    result = s->Ask(GET_TEST_ALERT_RESULT);
    if (!result.delivered()) return ctx.LostDaemon();
    if (result.ok()) break;
    // Only this exact text means wait longer; any other failing answer is final.
    if (result.Text() != kRunning)
      return ctx.Fail(kExitRefused, "the daemon gave no test alert result: " + result.Text());
    // Checked after asking, so even a wait of 0 asks once. Only the sleeps are counted: a wait of
    // 1 s asks after 0, 500 and 1000 ms of sleep, then gives up.
    if (waited >= ctx.options.wait)
      return ctx.Fail(kExitRefused, "no result within " +
                                        std::to_string(ctx.options.wait.count() / 1000) +
                                        " s; the daemon is still sending (see its log)");
    // A sleep that reports false ends the command without a message.
    if (!ctx.sleeper.Sleep(kPollEvery)) return kExitRefused;
    waited += kPollEvery;
  }
  const std::vector<TargetResult> results = ParseResults(result.Text());
  // Starting from false for an empty list makes a daemon with no targets end in kExitRefused.
  bool allOk = !results.empty();
  for (const TargetResult& r : results) allOk = allOk && r.ok;
  const int status = allOk ? kExitOk : kExitRefused;
  if (ctx.options.json) {
    Json list = Json::array();
    for (const TargetResult& r : results)
      list.push_back({{"target", r.target}, {"result", r.result}, {"ok", r.ok}});
    ctx.PrintDocument(Json{{"ok", allOk}, {"results", list}}, status);
  } else if (results.empty()) {
    ctx.out << "No alert program and no mail address is configured (AlertProgram= and AlertMail= "
               "in /etc/orvik/orvikd.conf).\n";
  } else {
    ctx.out << result.Text();
    // At least one line was parsed here, so the text is not empty and back() is valid.
    if (result.Text().back() != '\n') ctx.out << "\n";
  }
  if (!allOk && !results.empty() && !ctx.options.json)
    ctx.err << "orvikctl: not every target reported success\n";
  return status;
}

}  // namespace orvik
