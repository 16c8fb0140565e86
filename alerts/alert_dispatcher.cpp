/*
 * Runs a hook program or sendmail for each queued alert and target, on one thread of its own.
 * Callers append a shared event to the target queues under mu_ and wake the thread; its loop reaps
 * finished runs, then starts new ones, and Finish logs changed outcomes and collects test results.
 * The target list is filled in the constructor and keeps its size from then on, so the thread can
 * hold references into it without the lock. Start has to be called before anything runs, and Stop
 * ends the thread.
 */
#include "alerts/alert_dispatcher.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

namespace orvik {
namespace {

constexpr const char* kModule = "Orvik";
// How often running children are looked at for their exit.
constexpr std::chrono::milliseconds kReapPoll{20};

// The text "ok" is also a marker: Finish compares against it, and lastOutcome starts with it.
std::string ExitText(const ChildExit& e) {
  if (e.exited) return e.exitCode == 0 ? "ok" : "exit status " + std::to_string(e.exitCode);
  if (e.signalNumber != 0) return "killed by signal " + std::to_string(e.signalNumber);
  return "ended";
}

}  // namespace

AlertDispatcher::AlertDispatcher(const AlertConfig& config, MessageLog& log)
    : log_(log), timeout_(config.timeoutSeconds) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH is replaced by the usual system directories.
  path_ = std::string("PATH=") + (path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (const std::string& program : config.programs) {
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
  // A second call has no effect, and without targets no thread is created.
  if (started_ || targets_.empty()) return;
  started_ = true;
  thread_ = std::thread([this] { Main(); });
}

void AlertDispatcher::Stop() {
  {
    // Set under the lock, so the thread cannot test stop_, miss the notification and then go to
    // sleep.
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The destructor calls Stop again after an explicit one; by then the thread is no longer
  // joinable.
  if (thread_.joinable()) thread_.join();
}

// Makes one copy of the event, which all targets share.
void AlertDispatcher::Post(const AlertEvent& event) {
  if (targets_.empty()) return;
  Enqueue(std::make_shared<const AlertEvent>(event), false);
}

bool AlertDispatcher::StartTest(const AlertEvent& event) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (test_.state == TestAlertStatus::State::kRunning) return false;
    test_ = {TestAlertStatus::State::kRunning, ""};
    // The counters are set before anything is queued, since a run may finish at once. Without
    // targets the test is done immediately.
    testLeft_ = targets_.size();
    testLines_.assign(targets_.size(), "");
    if (targets_.empty()) test_.state = TestAlertStatus::State::kDone;
  }
  if (!targets_.empty()) Enqueue(std::make_shared<const AlertEvent>(event), true);
  return true;
}

TestAlertStatus AlertDispatcher::TestStatus() const {
  std::lock_guard<std::mutex> l(mu_);
  return test_;
}

void AlertDispatcher::Enqueue(std::shared_ptr<const AlertEvent> event, bool test) {
  {
    std::lock_guard<std::mutex> l(mu_);
    for (size_t i = 0; i < targets_.size(); ++i) {
      Target& t = targets_[i];
      // With 64 waiting, the 65th pushes out the oldest. If that was a test, its line must still
      // be recorded, or the test would never complete.
      if (t.queued.size() >= kMaxQueued) {
        if (t.queued.front().test) TestLineLocked(i, t.label + ": dropped, the queue was full");
        t.queued.pop_front();
        ++t.dropped;
      }
      t.queued.push_back({event, test});
    }
  }
  cv_.notify_all();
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
      auto ready = [&] {
        if (stop_) return true;
        for (const Target& t : targets_)
          if (t.pid > 0 || !t.queued.empty()) return true;
        return false;
      };
      bool running = false;
      for (const Target& t : targets_) running = running || t.pid > 0;
      // A child's exit does not signal cv_, so while one runs the wait ends after 20 ms at the
      // latest. When idle, the thread sleeps until there is work or a stop.
      if (running)
        cv_.wait_for(l, kReapPoll);
      else
        cv_.wait(l, ready);
      if (stop_) break;
    }
    // Reaping first frees the target and its place under kMaxRunning, so its next alert can start
    // in the same pass.
    ReapRuns();
    StartRuns();
  }
  KillAll();
}

void AlertDispatcher::StartRuns() {
  size_t running = 0;
  for (const Target& t : targets_) running += t.pid > 0;
  for (Target& t : targets_) {
    // Targets are visited in order, so when places are short the earlier ones get them.
    if (running >= kMaxRunning) return;
    if (t.pid > 0) continue;
    Delivery d;
    size_t dropped = 0;
    {
      // The lock covers only the queue; logging and spawning happen without it, so Post does not
      // wait for them.
      std::lock_guard<std::mutex> l(mu_);
      if (t.queued.empty()) continue;
      d = t.queued.front();
      t.queued.pop_front();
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
      for (std::string& v : AlertEnvironment(*d.event)) launch.env.push_back(std::move(v));
      launch.input = AlertJson(*d.event);
    } else {
      // With -t sendmail takes the recipients from the message headers; with -oi a line holding a
      // single dot does not end the message.
      launch.args = {"-t", "-oi"};
      launch.input = AlertMail(*d.event, t.address);
    }
    // Set before the spawn, because a failed spawn goes to Finish as well. It leaves pid at -1,
    // and the target moves on to its next alert.
    t.runTest = d.test;
    StartedChild child = SpawnChild(launch);
    if (!child.ok()) {
      Finish(t, std::string("cannot run ") + t.program + ": " + std::strerror(child.error));
      continue;
    }
    t.pid = child.pid;
    t.termSent = false;
    t.termAt = Clock::now() + timeout_;
    ++running;
  }
}

void AlertDispatcher::ReapRuns() {
  const Clock::time_point now = Clock::now();
  for (Target& t : targets_) {
    if (t.pid <= 0) continue;
    ChildExit e = TryReapChild(t.pid);
    if (e.done) {
      // Once SIGTERM was sent, any ending counts as a time-out, even exit status 0.
      std::string outcome =
          t.termSent ? "killed after the time-out of " + std::to_string(timeout_.count()) + " s"
                     : ExitText(e);
      t.pid = -1;
      Finish(t, outcome);
      continue;
    }
    // With a time-out of 30 s, SIGTERM goes out at about 30 s and SIGKILL from about 32 s on,
    // repeated each pass until the child is reaped. The negative pid addresses the process group,
    // the second call the child itself.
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
  // A target that works from the start logs nothing, a repeated identical failure is logged once,
  // and so is the recovery.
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
  // The index comes from the element's address, so t must be a reference into targets_, not a
  // copy.
  TestLineLocked(size_t(&t - targets_.data()), t.label + ": " + outcome);
}

void AlertDispatcher::TestLineLocked(size_t target, std::string line) {
  testLines_[target] = std::move(line);
  // Late lines after completion change nothing. With three targets the count goes 3, 2, 1, 0, and
  // only the last step builds the text.
  if (testLeft_ == 0 || --testLeft_ > 0) return;
  test_.state = TestAlertStatus::State::kDone;
  test_.text.clear();
  for (const std::string& l : testLines_) test_.text += l + "\n";
}

// Runs on the thread after its loop has ended. There is no grace period, and these runs skip
// Finish, so their outcome is not logged.
void AlertDispatcher::KillAll() {
  for (Target& t : targets_) {
    if (t.pid <= 0) continue;
    ::kill(-t.pid, SIGKILL);
    ::kill(t.pid, SIGKILL);
    // Waits until the killed child is reaped, so that no zombie remains; a signal that interrupts
    // the wait just repeats it.
    int status;
    while (::waitpid(t.pid, &status, 0) < 0 && errno == EINTR) {
    }
    t.pid = -1;
  }
}

}  // namespace orvik
