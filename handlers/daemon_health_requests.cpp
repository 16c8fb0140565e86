#include "handlers/daemon_health_requests.h"

#include <array>

#include "common/bytes.h"
#include "handlers/function_codes.h"
#include "handlers/replies.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[8];

void DriverHealth(const Call& c, Message& r) {
  std::array<uint8_t, 12> bytes{};
  bool lost = c.ctx.flags.driverLost.load();
  StoreU32(bytes.data(), lost ? 1u : 0u);
  StoreU64(bytes.data() + 4, lost ? uint64_t(c.ctx.flags.driverLostSince.load()) : 0u);
  SetBinaryReply(r, kReplySuccess, bytes);
}

std::vector<RequestRow> Rows() {
  return {
      {GET_DRIVER_HEALTH, Lookup::kNone, DriverHealth},
  };
}

}  // namespace

DaemonHealthRequests::DaemonHealthRequests(HandlerContext& ctx) : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
