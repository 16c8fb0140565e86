/*
 * Delivers alerts to hook programs and mail addresses by running a child process for each
 * delivery. Callers queue events under mu_, and a single thread running Main moves gathered mail
 * into the queues, starts children and reaps them. Each target has its own queue and at most one
 * child, so a slow hook delays its own alerts but not the order of others. Mail events are first
 * gathered so that a burst becomes one message. A test alert skips the gathering and collects one
 * result line per target.
 */
#include "alerts/alert_dispatcher.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

namespace orvik {
namespace {

constexpr const char* kModule = "Orvik";
// How often running children are looked at for their exit.
constexpr std::chrono::milliseconds kReapPoll{20};

// The text doubles as the outcome that Finish compares, and "ok" is the one value it treats as
// success.
std::string ExitText(const ChildExit& e) {
  if (e.exited) return e.exitCode == 0 ? "ok" : "exit status " + std::to_string(e.exitCode);
  if (e.signalNumber != 0) return "killed by signal " + std::to_string(e.signalNumber);
  return "ended";
}

}  // namespace

AlertDispatcher::AlertDispatcher(const AlertConfig& config, MessageLog& log,
                                 const TimeSource& clock)
    : log_(log),
      clock_(clock),
      timeout_(config.timeoutSeconds),
      mailPriority_(config.mailPriority) {
  const char* path = std::getenv("PATH");
  // Children get this PATH in their environment; an unset or empty one is replaced by the usual
  // system directories.
  path_ = std::string("PATH=") + (path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (const std::string& program : config.programs) {
    // An empty address marks a hook program, and the later code tells the two sorts of target
    // apart by that alone.
    Target t;
    t.label = program;
    t.program = program;
    targets_.push_back(std::move(t));
  }
  for (const std::string& address : config.mails) {
    Target t;
    t.label = "mail " + address;
    t.program = config.sendmail;
    t.address = address;
    targets_.push_back(std::move(t));
  }
}

AlertDispatcher::~AlertDispatcher() { Stop(); }

void AlertDispatcher::Start() {
  // Without targets there is nothing to run, so no thread is made. Neither started_ nor stop_ is
  // reset, so a stopped dispatcher cannot be started again.
  if (started_ || targets_.empty()) return;
  started_ = true;
  thread_ = std::thread([this] { Main(); });
}

void AlertDispatcher::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  // Notified after the lock is released, so the woken thread can take it at once. The joinable
  // test lets Stop be called twice, as the destructor does after an explicit stop.
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AlertDispatcher::Post(const AlertEvent& event) {
  if (targets_.empty()) return;
  Enqueue(std::make_shared<const AlertEvent>(event), false);
}

bool AlertDispatcher::StartTest(const AlertEvent& event) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // One test at a time, since the result lines and the counter are shared.
    if (test_.state == TestAlertStatus::State::kRunning) return false;
    test_ = {TestAlertStatus::State::kRunning, ""};
    // Set before the deliveries are queued, so a target that finishes quickly already finds its
    // slot and the counter.
    testLeft_ = targets_.size();
    testLines_.assign(targets_.size(), "");
    testBegan_ = Now();
    if (targets_.empty()) test_.state = TestAlertStatus::State::kDone;
  }
  if (!targets_.empty()) Enqueue(std::make_shared<const AlertEvent>(event), true);
  return true;
}

TestAlertStatus AlertDispatcher::TestStatus() const {
  std::lock_guard<std::mutex> l(mu_);
  return test_;
}

void AlertDispatcher::Enqueue(const Alert& event, bool test) {
  {
    std::lock_guard<std::mutex> l(mu_);
    const Clock::time_point now = Now();
    for (size_t i = 0; i < targets_.size(); ++i) {
      Target& t = targets_[i];
      if (test || t.address.empty()) {
        // Hooks get one event per run, and a test goes to mail targets this way too, so it waits
        // for no gathering.
        QueueLocked(i, {{event}, test});
        continue;
      }
      if (t.gathered.empty()) {
        t.gatherStart = now;
        t.gatheredMailed = false;
      }
      t.gathered.push_back(event);
      // One event that deserves mail is enough to send the whole batch, and the milder events
      // around it are included.
      t.gatheredMailed =
          t.gatheredMailed || event->alwaysMail || AlertPriority(event->kind) <= mailPriority_;
      // Each new event pushes the due time back, but never beyond kMailGatherLongest after the
      // first, so a steady stream cannot hold mail up for good.
      t.gatherDue = std::min(now + kMailGather, t.gatherStart + kMailGatherLongest);
    }
  }
  cv_.notify_all();
}

void AlertDispatcher::QueueLocked(size_t target, Delivery d) {
  Target& t = targets_[target];
  if (d.test) {
    t.testWaiting = true;
    // At the front, so the test runs next on this target, and without the limit on queue length.
    t.queued.push_front(std::move(d));
    return;
  }
  if (t.queued.size() >= kMaxQueued) {
    // The test stays: it is what someone waits for.
    auto oldest = t.queued.begin();
    // The test can only be at the front, so stepping over one entry finds the oldest real alert.
    if (oldest != t.queued.end() && oldest->test) ++oldest;
    if (oldest != t.queued.end()) {
      t.queued.erase(oldest);
      ++t.dropped;
    }
  }
  t.queued.push_back(std::move(d));
}

// Returns the earliest due time among batches still gathering, or max() if there are none; Main
// uses it to decide how long to sleep.
AlertDispatcher::Clock::time_point AlertDispatcher::FlushGatheredLocked(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (size_t i = 0; i < targets_.size(); ++i) {
    Target& t = targets_[i];
    if (t.gathered.empty()) continue;
    if (now < t.gatherDue) {
      next = std::min(next, t.gatherDue);
      continue;
    }
    std::vector<Alert> events;
    events.swap(t.gathered);
    // A batch in which no event reached the mail severity is discarded here.
    if (t.gatheredMailed) QueueLocked(i, {std::move(events), false});
  }
  return next;
}

// Gives up on a test that is stuck behind a running child, so the person waiting gets an answer.
// The queued test is removed as well, or it would run later and report a second time.
void AlertDispatcher::ReportBusyLocked(Clock::time_point now) {
  if (test_.state != TestAlertStatus::State::kRunning || now < testBegan_ + kTestWait) return;
  for (size_t i = 0; i < targets_.size(); ++i) {
    Target& t = targets_[i];
    if (!t.testWaiting || t.pid <= 0) continue;
    auto it =
        std::find_if(t.queued.begin(), t.queued.end(), [](const Delivery& d) { return d.test; });
    if (it == t.queued.end()) continue;
    t.queued.erase(it);
    t.testWaiting = false;
    const auto busy = std::chrono::duration_cast<std::chrono::seconds>(now - t.startedAt);
    TestLineLocked(i, t.label + ": busy, an earlier alert has run for " +
                          std::to_string(busy.count()) + " s, " + std::to_string(t.queued.size()) +
                          " alerts wait");
  }
}

void AlertDispatcher::Main() {
  // A child's early exit must not end the daemon through a write.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
  for (;;) {
    {
      std::unique_lock<std::mutex> l(mu_);
      // Due batches go into the queues before the choice of wait, so they count as queued and are
      // started without a sleep.
      const Clock::time_point gatherDue = FlushGatheredLocked(Now());
      auto ready = [&] {
        if (stop_) return true;
        for (const Target& t : targets_)
          if (t.pid > 0 || !t.queued.empty() || !t.gathered.empty()) return true;
        return false;
      };
      bool running = false;
      bool queued = false;
      for (const Target& t : targets_) {
        running = running || t.pid > 0;
        queued = queued || !t.queued.empty();
      }
      // With a run queued and none running, one can start at once.
      if (running) {
        // A child's exit does not signal cv_, so while one runs the loop wakes at short intervals
        // to look.
        cv_.wait_for(l, kReapPoll);
      } else if (!queued) {
        if (gatherDue != Clock::time_point::max())
          cv_.wait_for(l, gatherDue - Now());
        else
          cv_.wait(l, ready);
      }
      if (stop_) break;
      // Time has passed in the wait, so batches that fell due meanwhile are moved now.
      FlushGatheredLocked(Now());
      ReportBusyLocked(Now());
    }
    // Reaping first frees slots that StartRuns can fill in the same round.
    ReapRuns();
    StartRuns();
  }
  KillAll();
}

void AlertDispatcher::StartRuns() {
  size_t running = 0;
  for (const Target& t : targets_) running += t.pid > 0;
  for (Target& t : targets_) {
    // The limit covers all targets together; those left over are tried again in a later round,
    // once a child has ended.
    if (running >= kMaxRunning) return;
    if (t.pid > 0) continue;
    Delivery d;
    size_t dropped = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (t.queued.empty()) continue;
      // Only the queue is touched under the lock; logging and starting the child happen outside
      // it, so Post is not held up.
      d = t.queued.front();
      t.queued.pop_front();
      if (d.test) t.testWaiting = false;
      dropped = t.dropped;
      t.dropped = 0;
    }
    if (dropped > 0)
      log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                      "Alert queue of %s was full: %zu alerts dropped", t.label.c_str(), dropped);
    ChildLaunch launch;
    launch.program = t.program;
    launch.env.push_back(path_);
    if (t.address.empty()) {
      const AlertEvent& e = *d.events.front();
      for (std::string& v : AlertEnvironment(e)) launch.env.push_back(std::move(v));
      launch.args = AlertArguments(e);
      launch.input = AlertJson(e);
    } else {
      // With -t sendmail takes the recipient from the message headers, and -oi keeps a line with a
      // single dot from ending the message.
      launch.args = {"-t", "-oi"};
      std::vector<AlertEvent> events;
      for (const Alert& e : d.events) events.push_back(*e);
      launch.input = AlertMail(events, t.address);
    }
    // Set before the launch, because Finish reads it even when the child could not be started.
    t.runTest = d.test;
    StartedChild child = SpawnChild(launch);
    if (!child.ok()) {
      Finish(t, std::string("cannot run ") + t.program + ": " + std::strerror(child.error));
      continue;
    }
    t.pid = child.pid;
    t.startedAt = Now();
    t.termSent = false;
    t.termAt = Now() + timeout_;
    ++running;
  }
}

void AlertDispatcher::ReapRuns() {
  const Clock::time_point now = Now();
  for (Target& t : targets_) {
    if (t.pid <= 0) continue;
    ChildExit e = TryReapChild(t.pid);
    if (e.done) {
      // Once SIGTERM has been sent, the time-out is the outcome, whatever exit status the child
      // then gives.
      std::string outcome =
          t.termSent ? "killed after the time-out of " + std::to_string(timeout_.count()) + " s"
                     : ExitText(e);
      t.pid = -1;
      Finish(t, outcome);
      continue;
    }
    // Two stages: SIGTERM when the time is up, then SIGKILL after kKillGrace. Signals go to the
    // process group as well, to reach what the child itself started.
    if (!t.termSent && now >= t.termAt) {
      ::kill(-t.pid, SIGTERM);
      ::kill(t.pid, SIGTERM);
      t.termSent = true;
      t.killAt = now + kKillGrace;
    } else if (t.termSent && now >= t.killAt) {
      ::kill(-t.pid, SIGKILL);
      ::kill(t.pid, SIGKILL);
    }
  }
}

void AlertDispatcher::Finish(Target& t, const std::string& outcome) {
  // Logs changes only: three runs that each end in "exit status 1" give one warning, and the next
  // "ok" gives one line that it works again.
  if (outcome != t.lastOutcome) {
    if (outcome == "ok") {
      log_.LogMessage(kModule, __LINE__, SEVERITY_INFO, "Alert to %s works again", t.label.c_str());
    } else {
      log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING, "Alert to %s failed: %s",
                      t.label.c_str(), outcome.c_str());
    }
    t.lastOutcome = outcome;
  }
  if (!t.runTest) return;
  t.runTest = false;
  std::lock_guard<std::mutex> l(mu_);
  // The position in the vector is the index of the result line, so t must be an element of
  // targets_ and not a copy.
  TestLineLocked(size_t(&t - targets_.data()), t.label + ": " + outcome);
}

void AlertDispatcher::TestLineLocked(size_t target, std::string line) {
  testLines_[target] = std::move(line);
  // The zero test keeps the counter from wrapping. With two targets the first line takes it from 2
  // to 1 and returns, and the second completes the text, in target order.
  if (testLeft_ == 0 || --testLeft_ > 0) return;
  test_.state = TestAlertStatus::State::kDone;
  test_.text.clear();
  for (const std::string& l : testLines_) test_.text += l + "\n";
}

void AlertDispatcher::KillAll() {
  for (Target& t : targets_) {
    if (t.pid <= 0) continue;
    ::kill(-t.pid, SIGKILL);
    ::kill(t.pid, SIGKILL);
    int status;
    // Waits for the killed child so that no zombie is left, and repeats if a signal interrupts the
    // wait.
    while (::waitpid(t.pid, &status, 0) < 0 && errno == EINTR) {
    }
    t.pid = -1;
  }
}

}  // namespace orvik
