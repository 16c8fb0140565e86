// Delivers alerts to the configured hook programs and mail addresses without
// ever blocking the caller: Post() only queues; one thread starts the runs,
// watches their time-outs and reaps every child.
//
// Per target (one program, or one mail address) runs are one at a time, in
// the order the alerts were posted; different targets overlap, at most
// kMaxRunning at once. A run past AlertTimeout gets SIGTERM, and SIGKILL
// kKillGrace later. Each target queues at most kMaxQueued runs; a full
// queue drops its oldest and the next run's start logs how many went. A
// failing or missing program is logged when its outcome changes, not at
// every run.
//
// A mail address gets the alerts that come within kMailGather of each other
// as one mail (never gathering longer than kMailGatherLongest), sent when
// one of them is at least AlertMailSeverity or is always mailed. A test
// alert goes ahead of what is queued; a target still busy with an earlier
// run kTestWait after the test began is reported busy instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_config.h"
#include "alerts/alert_event.h"
#include "common/clock.h"
#include "log/message_log.h"

namespace orvik {

inline constexpr size_t kMaxRunning = 4;
inline constexpr size_t kMaxQueued = 64;
inline constexpr std::chrono::seconds kKillGrace{2};
inline constexpr std::chrono::seconds kMailGather{2};
inline constexpr std::chrono::seconds kMailGatherLongest{10};
inline constexpr std::chrono::seconds kTestWait{3};

// The outcome of the last test alert (function codes 802 and 803).
struct TestAlertStatus {
  enum class State { kNone, kRunning, kDone } state = State::kNone;
  std::string text;  // once done: "TARGET: RESULT\n" per target
};

class AlertDispatcher {
 public:
  // Runs are timed by `clock`, which must outlive the dispatcher.
  AlertDispatcher(const AlertConfig& config, MessageLog& log, const TimeSource& clock);
  ~AlertDispatcher();  // Stop()
  AlertDispatcher(const AlertDispatcher&) = delete;
  AlertDispatcher& operator=(const AlertDispatcher&) = delete;

  void Start();
  // Kills what still runs, reaps it and ends the thread; queued alerts are
  // dropped.
  void Stop();

  bool HasTargets() const { return !targets_.empty(); }
  // Any thread; never waits for a run.
  void Post(const AlertEvent& event);
  // false when a test is still running (nothing started).
  bool StartTest(const AlertEvent& event);
  TestAlertStatus TestStatus() const;

 private:
  using Clock = std::chrono::steady_clock;  // the type of clock_'s times
  using Alert = std::shared_ptr<const AlertEvent>;
  struct Delivery {
    std::vector<Alert> events;  // more than one: a gathered mail
    bool test = false;
  };
  struct Target {
    std::string label;  // program path, or "mail ADDRESS"
    std::string program;
    std::string address;  // empty for a hook
    std::deque<Delivery> queued;
    size_t dropped = 0;
    // Mail only: the alerts being gathered.
    std::vector<Alert> gathered;
    bool gatheredMailed = false;  // one of them is to be mailed
    Clock::time_point gatherStart{}, gatherDue{};
    bool testWaiting = false;  // the test is queued here, not yet run
    // The run in progress.
    pid_t pid = -1;
    bool runTest = false;
    Clock::time_point startedAt{}, termAt{}, killAt{};
    bool termSent = false;
    std::string lastOutcome = "ok";
  };

  void Enqueue(const Alert& event, bool test);
  // mu_ held.
  void QueueLocked(size_t target, Delivery d);
  // Gathered mails that are due go to their queues; the earliest time one
  // is due next. mu_ held.
  Clock::time_point FlushGatheredLocked(Clock::time_point now);
  // Targets still busy kTestWait into the test get their line. mu_ held.
  void ReportBusyLocked(Clock::time_point now);
  void Main();
  // Thread only.
  void StartRuns();
  void ReapRuns();
  void Finish(Target& t, const std::string& outcome);
  void KillAll();
  // The test's result for one target; the last one completes it. mu_ held.
  void TestLineLocked(size_t target, std::string line);

  Clock::time_point Now() const { return clock_.Monotonic(); }

  MessageLog& log_;
  const TimeSource& clock_;
  const std::chrono::seconds timeout_;
  const int mailPriority_;
  std::string path_;  // the children's PATH

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Target> targets_;  // queues guarded by mu_; run fields thread only
  bool stop_ = false;            // guarded by mu_
  bool started_ = false;
  TestAlertStatus test_;                // guarded by mu_
  size_t testLeft_ = 0;                 // guarded by mu_
  Clock::time_point testBegan_{};       // guarded by mu_
  std::vector<std::string> testLines_;  // guarded by mu_, per target
  std::thread thread_;
};

}  // namespace orvik
