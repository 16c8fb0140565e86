#include "server/main_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace orvik {

MainLoop::MainLoop(MessageServer& server, PollTimer& timer, MainLoopHooks hooks)
    : server_(server), timer_(timer), hooks_(std::move(hooks)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ >= 0) server_.AddWakeDescriptor(stopFd_);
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

MainLoop::Iteration MainLoop::RunOnce() {
  Iteration it;
  const int interval = EffectivePollInterval(hooks_.pollInterval ? hooks_.pollInterval() : 5);

  SteadyTime now = std::chrono::steady_clock::now();
  int timeout = interval * 1000;
  int deadline = server_.MillisecondsToNextDeadline(now);
  if (deadline >= 0) timeout = std::min(timeout, deadline);

  server_.Wait(timeout, ready_);
  now = std::chrono::steady_clock::now();
  if (ready_.listen) {
    // Data that came with the connect is served in the next iteration.
    it.accepted = server_.AcceptOne(now);
  } else {
    for (const auto& [fd, events] : ready_.clients) {
      server_.Serve(fd, events, now);
      it.served.push_back(fd);
    }
  }
  server_.ExpireDeadlines(std::chrono::steady_clock::now());
  server_.ReapClosed();

  if (timer_.PollTimerDue(interval)) {
    it.polled = true;
    if (hooks_.runPollCycle) hooks_.runPollCycle();
  }
  return it;
}

void MainLoop::Run() {
  while (!StopRequested()) RunOnce();
}

}  // namespace orvik
