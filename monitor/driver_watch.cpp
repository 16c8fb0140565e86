#include "monitor/driver_watch.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace orvik {
namespace {

constexpr const char* kModule = "PollDriver";
// Reopen attempts come at most this much poll time apart.
constexpr int64_t kReopenBackoffCapSeconds = 30;

}  // namespace

EventBody MakeDriverLinkEvent(uint8_t change, int error) {
  EventBody body{};
  body[0] = EVENT_DRIVER_LINK;
  body[1] = change;
  const uint32_t e = error > 0 ? uint32_t(error) : 0;
  for (size_t i = 0; i < 4; ++i) body[2 + i] = uint8_t(e >> (8 * i));
  return body;
}

int64_t DriverWatch::Now() const { return clock_.WallSeconds(); }

std::string DriverWatch::Reason(int error) const {
  // A driver that hangs has no errno to tell: how long it was waited for.
  if (error == ETIMEDOUT && missedDeadline_)
    return "no answer for " + std::to_string(missedDeadline_()) + " s";
  return DriverErrorText(error);
}

bool DriverWatch::BeginCycle(int32_t pollIntervalSeconds) {
  if (lost_) {
    if (--cyclesToReopen_ > 0) return false;
    if (!driver_.ReconnectDriver().ok()) {
      ++failedReopens_;
      const int64_t cap = std::max<int64_t>(
          1, kReopenBackoffCapSeconds / std::max<int32_t>(pollIntervalSeconds, 1));
      cyclesToReopen_ = std::min<int64_t>(int64_t(1) << std::min(failedReopens_, 20), cap);
      return false;
    }
    Restored();
  }
  cycleStart_ = driver_.link().Snapshot();
  return true;
}

void DriverWatch::EndCycle() {
  const DriverLinkTally now = driver_.link().Snapshot();
  const uint64_t failed = now.failed - cycleStart_.failed;
  const uint64_t answered = now.answered - cycleStart_.answered;
  const uint64_t gone = now.gone - cycleStart_.gone;
  // A cycle that sent nothing (no controller read yet) tells nothing: the
  // probe asks.
  const bool silent = failed == 0 && answered == 0;
  if (!silent && (failed == 0 || (answered > 0 && gone == 0))) return;
  // A drive the driver no longer has can answer "no such device" too: only
  // the driver itself failing to answer counts.
  const DriverResult probe = driver_.ProbeDriver();
  if (probe.ok()) return;
  Lost(probe.error() != 0 ? probe.error() : (gone ? now.goneError : now.lastError));
}

void DriverWatch::Lost(int error) {
  lost_ = true;
  lostSince_ = Now();
  failedReopens_ = 0;
  cyclesToReopen_ = 1;
  flags_.driverLostSince.store(lostSince_);
  flags_.driverLost.store(true);
  const std::string reason = Reason(error);
  log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR, "Driver communication lost: %s",
                  reason.c_str());
  log_.WallMessage("Driver communication lost: %s", reason.c_str());
  ring_.PostEvent(MakeDriverLinkEvent(kDriverLinkLost, error));
  flags_.configChanged.store(true);
  if (observer_) observer_({true, error, lostSince_, reason});
}

void DriverWatch::Restored() {
  lost_ = false;
  flags_.driverLost.store(false);
  flags_.driverLostSince.store(0);
  log_.LogMessage(kModule, __LINE__, SEVERITY_INFO, "Driver communication restored");
  log_.WallMessage("Driver communication restored");
  ring_.PostEvent(MakeDriverLinkEvent(kDriverLinkRestored, 0));
  // Running operations are taken over as after a restart; those that ended
  // meanwhile are reported by this cycle.
  if (!builder_.ReadAgainAfterDriverReturned().ok())
    log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                    "The configuration could not be read again after the driver came back");
  flags_.configChanged.store(true);
  if (observer_) observer_({false, 0, lostSince_, ""});
}

}  // namespace orvik
