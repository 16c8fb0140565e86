/*
 * Turns blocking driver calls into jobs that one thread executes in queue order, while each caller
 * waits with a time limit. Open, Ioctl and Close build a Job and pass it to Core::Run; ThreadMain
 * takes it from the queue, executes it on the inner device without the lock, and marks it done. A
 * missed deadline sets `stalled`, which makes Run refuse new jobs until TryAnswer, reached only
 * with an empty queue, clears it. Jobs and Core are shared pointers because the thread may still
 * use them after their callers have left.
 */
#include "platform/deadline_driver_device.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace orvik {
namespace {

using Clock = std::chrono::steady_clock;

// Between two tries of a stalled driver: it has just missed a deadline.
constexpr auto kRetryPause = std::chrono::seconds(1);

// One request and its answer, shared by caller and driver thread. The thread writes `result` and
// `error` without the lock; the caller reads them only after seeing `done`, which is set under it.
struct Job {
  enum class Kind { kOpen, kIoctl, kClose } kind = Kind::kIoctl;
  std::string path;
  int flags = 0;
  int handle = -1;
  unsigned long request = 0;
  // The caller's buffer, reached only under the core's lock while `gone` is
  // false: a caller that gave up never has its buffer written late.
  uint8_t* buffer = nullptr;
  size_t length = 0;
  bool gone = false;
  // Kept with the job so that an ETIMEDOUT from the inner device can be recorded with the limit
  // that applied.
  std::chrono::milliseconds deadline{0};
  int result = -1;
  int error = 0;
  bool started = false;
  bool done = false;
};

}  // namespace

struct DeadlineDriverDevice::Core {
  class JobBuffer final : public CallerBuffer {
   public:
    JobBuffer(Core& core, Job& job) : core_(core), job_(job) {}
    size_t size() const override { return job_.length; }

   private:
    // Run sets `gone` under this same lock, so a copy either finishes before the caller leaves or
    // does not happen. `f` runs with the lock held and must not take it again.
    bool UseWith(void (*f)(void*, std::span<uint8_t>), void* context) override {
      std::lock_guard<std::mutex> l(core_.mu);
      if (job_.gone) return false;
      f(context, std::span<uint8_t>(job_.buffer, job_.length));
      return true;
    }
    Core& core_;
    Job& job_;
  };

  explicit Core(std::unique_ptr<DriverDevice> d) : inner(std::move(d)) {}
  std::unique_ptr<DriverDevice> inner;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Job>> queue;
  std::string probePath;
  int probeFlags = 0;
  bool stop = false;
  // Changed under `mu`, but atomic because stalled() and missedDeadline() read these two without
  // it.
  std::atomic<bool> stalled{false};
  std::atomic<int64_t> missedMs{0};

  void Execute(Job& job) {
    switch (job.kind) {
      case Job::Kind::kOpen: {
        DeviceOpenResult r = inner->Open(job.path, job.flags);
        job.result = r.handle;
        job.error = r.error;
        return;
      }
      case Job::Kind::kIoctl: {
        JobBuffer buffer(*this, job);
        DeviceIoctlResult r = inner->IoctlFor(job.handle, job.request, buffer);
        job.result = r.result;
        job.error = r.error;
        return;
      }
      case Job::Kind::kClose:
        inner->Close(job.handle);
        job.result = 0;
        return;
    }
  }

  // Called with `mu` held. The deadline is stored first, so whoever sees `stalled` finds it
  // already there; the notify releases callers whose jobs have not started.
  void Stall(std::chrono::milliseconds deadline) {
    missedMs.store(deadline.count());
    stalled.store(true);
    cv.notify_all();
  }

  // false: ETIMEDOUT, the job did not come back in time.
  bool Run(const std::shared_ptr<Job>& job, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> l(mu);
    if (stalled.load() || stop) return false;
    job->deadline = deadline;
    queue.push_back(job);
    cv.notify_all();
    // Time spent queued counts too: with a 200 ms deadline, a job that waits 150 ms behind another
    // has 50 ms left to run.
    const auto until = Clock::now() + deadline;
    // A job not yet started when the driver stalls under another caller
    // is given up at once.
    while (!job->done && !(stalled.load() && !job->started)) {
      // An answer that arrives just as the time runs out still counts, hence the second look at
      // `done`.
      if (cv.wait_until(l, until) == std::cv_status::timeout && !job->done) {
        Stall(deadline);
        break;
      }
    }
    // A job given up before its start is taken out, so the driver never sees it. A started one has
    // already left the queue and cannot be recalled.
    if (!job->started) {
      for (auto it = queue.begin(); it != queue.end(); ++it)
        if (*it == job) {
          queue.erase(it);
          break;
        }
    }
    if (!job->done) {
      job->gone = true;
      return false;
    }
    if (job->kind == Job::Kind::kOpen && job->result >= 0) {
      // Only a successful open is remembered, so the probe uses a node that has worked before.
      probePath = job->path;
      probeFlags = job->flags;
    }
    return true;
  }

  void ThreadMain() {
    // Signals are the main thread's (its signalfd): this thread may exist
    // before the main thread blocks them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      // `stalled` is part of the condition so that an idle thread goes on to probe instead of
      // sleeping until the next job, which Run would refuse anyway.
      cv.wait(l, [&] { return stop || !queue.empty() || stalled.load(); });
      if (stop) return;
      if (!queue.empty()) {
        std::shared_ptr<Job> job = queue.front();
        queue.pop_front();
        job->started = true;
        // The call may block for long, and callers need the lock to time out. JobBuffer also takes
        // it, so holding it here would deadlock.
        l.unlock();
        Execute(*job);
        l.lock();
        job->done = true;
        // The link's own deadline (the simulator's) tells the same.
        if (job->result < 0 && job->error == ETIMEDOUT) Stall(job->deadline);
        cv.notify_all();
        continue;
      }
      TryAnswer(l);
    }
  }

  // Stalled and idle: has the driver come back?
  void TryAnswer(std::unique_lock<std::mutex>& l) {
    // Copied because a caller may use the lock while the open below is under way.
    const std::string path = probePath;
    const int flags = probeFlags;
    int error = 0;
    if (!path.empty()) {
      l.unlock();
      DeviceOpenResult r = inner->Open(path, flags);
      if (r.handle >= 0) inner->Close(r.handle);
      error = r.handle >= 0 ? 0 : r.error;
      l.lock();
    }
    // A refusal such as ENOENT is an answer as well and ends the stall; only ETIMEDOUT prolongs
    // it. With no node opened yet, `error` stays 0 and the stall ends without a probe.
    if (error != ETIMEDOUT) {
      stalled.store(false);
      cv.notify_all();
      return;
    }
    cv.wait_for(l, kRetryPause, [&] { return stop; });
  }
};

DeadlineDriverDevice::DeadlineDriverDevice(std::unique_ptr<DriverDevice> inner,
                                           std::chrono::milliseconds deadline)
    : core_(std::make_shared<Core>(std::move(inner))), deadline_(deadline) {
  // The thread captures the Core and not `this`, which may be destroyed before the thread ends.
  thread_ = std::thread([core = core_] { core->ThreadMain(); });
}

DeadlineDriverDevice::~DeadlineDriverDevice() {
  {
    std::lock_guard<std::mutex> l(core_->mu);
    // Set under the lock, so the thread cannot miss it between testing its condition and falling
    // asleep. It is tested before the queue: jobs still waiting are not run.
    core_->stop = true;
    core_->cv.notify_all();
  }
  // A thread stuck in the kernel cannot be waited for; it holds its share.
  if (core_->stalled.load())
    thread_.detach();
  else
    thread_.join();
}

std::chrono::milliseconds DeadlineDriverDevice::missedDeadline() const {
  return std::chrono::milliseconds(core_->missedMs.load());
}

bool DeadlineDriverDevice::stalled() const { return core_->stalled.load(); }

DeviceOpenResult DeadlineDriverDevice::Open(const std::string& path, int flags) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::kOpen;
  job->path = path;
  job->flags = flags;
  if (!core_->Run(job, deadline_)) return {-1, ETIMEDOUT};
  return {job->result, job->error};
}

DeviceIoctlResult DeadlineDriverDevice::Ioctl(int handle, unsigned long request, uint8_t* buffer,
                                              size_t length) {
  auto job = std::make_shared<Job>();
  job->handle = handle;
  job->request = request;
  job->buffer = buffer;
  job->length = length;
  // The rule reads the request on the caller's own thread before the job is queued, so the buffer
  // needs no lock yet.
  const std::chrono::milliseconds deadline =
      rule_ ? rule_(request, std::span<const uint8_t>(buffer, length), deadline_) : deadline_;
  if (!core_->Run(job, deadline)) return {-1, ETIMEDOUT};
  return {job->result, job->error};
}

void DeadlineDriverDevice::Close(int handle) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::kClose;
  job->handle = handle;
  core_->Run(job, deadline_);
}

}  // namespace orvik
