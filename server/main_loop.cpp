#include "server/main_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace orvik {

MainLoop::MainLoop(MessageServer& server, PollTimer& timer, MainLoopHooks hooks, MessageLog* log)
    : server_(server), timer_(timer), hooks_(std::move(hooks)), log_(log) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ >= 0) stopIndex_ = server_.AddWakeDescriptor(stopFd_);
}

MainLoop::~MainLoop() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

void MainLoop::Stop() {
  uint64_t one = 1;
  if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);
}

bool MainLoop::StopRequested() {
  if (stopped_) return true;
  if (stopFd_ >= 0) {
    uint64_t v;
    if (::read(stopFd_, &v, sizeof v) == ssize_t(sizeof v)) stopped_ = true;
  }
  if (!stopped_ && hooks_.stopRequested && hooks_.stopRequested()) stopped_ = true;
  return stopped_;
}

bool MainLoop::StopAfterWake(uint32_t wake) {
  const uint32_t stopBit = stopIndex_ >= 0 ? uint32_t(1) << stopIndex_ : 0;
  if (wake & stopBit) {
    uint64_t v;
    if (::read(stopFd_, &v, sizeof v) == ssize_t(sizeof v)) stopped_ = true;
  }
  if (!stopped_ && (wake & ~stopBit) && hooks_.stopRequested && hooks_.stopRequested())
    stopped_ = true;
  return stopped_;
}

int MainLoop::CurrentInterval() {
  const int stored = hooks_.pollInterval ? hooks_.pollInterval() : kDefaultPollInterval;
  const int used = EffectivePollInterval(stored);
  // Once per value: a client may store what a start rejects, and the record
  // keeps it, but the sysadmin should learn before the restart.
  if (!PollIntervalRejectedAtStart(stored)) {
    rejectedWarned_ = false;
  } else if (!rejectedWarned_ || warnedInterval_ != stored) {
    rejectedWarned_ = true;
    warnedInterval_ = stored;
    if (log_)
      log_->LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                       "Poll interval %d is outside %d to %d seconds: polls run every %d "
                       "seconds, and the next start will reject the settings file",
                       stored, kMinPollInterval, kMaxPollInterval, used);
  }
  return used;
}

const MainLoop::Iteration& MainLoop::RunOnce() {
  it_.accepted = 0;
  it_.served.clear();
  it_.polled = false;
  it_.woken = false;
  const int interval = CurrentInterval();

  // Only until the poll timer is due: a wake-up must not push the next poll
  // a whole interval away.
  int64_t timeout = timer_.MillisecondsUntilDue(interval);
  const int deadline = server_.MillisecondsToNextDeadline();
  if (deadline >= 0) timeout = std::min<int64_t>(timeout, deadline);
  it_.waitedForMs = timeout;

  server_.Wait(int(timeout), ready_);
  const SteadyTime now = server_.clock().Monotonic();
  it_.woken = ready_.wake != 0;
  for (const auto& [fd, events] : ready_.clients) {
    server_.Serve(fd, events, now);
    it_.served.push_back(fd);
  }
  // Data that came with a connect is served in the next iteration.
  if (ready_.listen) it_.accepted = server_.AcceptSome(now, kAcceptsPerPass);
  server_.ExpireDeadlines();
  server_.ReapClosed();
  server_.FlushLogSummaries(now);

  if (timer_.PollTimerDue(interval)) {
    it_.polled = true;
    if (hooks_.runPollCycle) hooks_.runPollCycle();
  }
  return it_;
}

void MainLoop::Run() {
  // A Stop() before Run(): no iteration, no poll cycle.
  if (stopped_ || (stopIndex_ >= 0 && StopAfterWake(uint32_t(1) << stopIndex_))) return;
  for (;;) {
    const Iteration& it = RunOnce();
    // The wake descriptors are read only when one was ready.
    if (stopped_ || (it.woken && StopAfterWake(ready_.wake))) return;
  }
}

}  // namespace orvik
