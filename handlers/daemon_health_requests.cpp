/*
 * Answers whether the driver has gone silent and lets a client start a test alert and ask for its
 * outcome. Starting and asking are separate requests: the first returns at once, and the client
 * repeats the second until the run is done. The driver's state comes from atomic flags in the
 * context, and the alert center may be absent, so both alert handlers check for it.
 */
#include "handlers/daemon_health_requests.h"

#include <array>

#include "common/bytes.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[8];

void DriverHealth(const Call& c, Message& r) {
  std::array<uint8_t, 12> bytes{};
  // Loaded once, so that flag and time in one reply agree even if the flag changes meanwhile.
  bool lost = c.ctx.flags.driverLost.load();
  StoreU32(bytes.data(), lost ? 1u : 0u);
  // Zero while the driver answers, even if a time from an earlier loss is still stored.
  StoreU64(bytes.data() + 4, lost ? uint64_t(c.ctx.flags.driverLostSince.load()) : 0u);
  SetBinaryReply(r, kReplySuccess, bytes);
}

// Starting only: the runs go on in the alert thread, a hook may take its
// whole time-out.
void SendTestAlert(const Call& c, Message& r) {
  if (!c.request.fromRootPeer) {
    SetTextReply(r, kReplyFailure, "the test alert is for root only");
    return;
  }
  if (!c.ctx.alerts) {
    SetTextReply(r, kReplyFailure, "no AlertProgram or AlertMail configured");
    return;
  }
  // An empty string means that the run has started; otherwise it holds the reason for the client.
  std::string refused = c.ctx.alerts->StartTestAlert();
  if (refused.empty())
    SetTextReply(r, kReplySuccess, nullptr);
  else
    SetTextReply(r, kReplyFailure, refused.c_str());
}

void GetTestAlertResult(const Call& c, Message& r) {
  // Without an alert center the default status stands in, which leads to "no test alert sent".
  TestAlertStatus s = c.ctx.alerts ? c.ctx.alerts->TestStatus() : TestAlertStatus{};
  switch (s.state) {
    case TestAlertStatus::State::kNone:
      SetTextReply(r, kReplyFailure, "no test alert sent");
      return;
    case TestAlertStatus::State::kRunning:
      // A failure status although nothing went wrong: success is kept for a finished run.
      SetTextReply(r, kReplyFailure, "running");
      return;
    case TestAlertStatus::State::kDone:
      SetTextReply(r, kReplySuccess, s.text.c_str());
      return;
  }
}

std::vector<RequestRow> Rows() {
  return {
      {GET_DRIVER_HEALTH, Lookup::kNone, DriverHealth},
      {SEND_TEST_ALERT, Lookup::kNone, SendTestAlert},
      {GET_TEST_ALERT_RESULT, Lookup::kNone, GetTestAlertResult},
  };
}

}  // namespace

DaemonHealthRequests::DaemonHealthRequests(HandlerContext& ctx)
    : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
