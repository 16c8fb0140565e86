// The wait of a console that keeps watching: ends early on SIGINT, SIGTERM
// or SIGHUP. From the first wait on they stay blocked while the sleeper
// lives, so that they end a wait instead of the process (no handler, no
// global flag); one that arrives between two waits ends the next.
#pragma once

#include <signal.h>

#include "client/console_context.h"

namespace orvik {

class SignalSleeper final : public Sleeper {
 public:
  SignalSleeper();
  ~SignalSleeper() override;
  SignalSleeper(const SignalSleeper&) = delete;
  SignalSleeper& operator=(const SignalSleeper&) = delete;

  bool Sleep(std::chrono::milliseconds duration) override;

 private:
  sigset_t watched_;
  sigset_t previous_;
  bool blocked_ = false;
};

}  // namespace orvik
