/*
 * Jobs pass through one queue guarded by mu_: callers append at the back, and a single thread
 * takes from the front and runs each job with the lock released, so Post does not wait for a
 * running job.
 */
#include "platform/background_writer.h"

namespace orvik {

// thread_ is declared last, so the mutex, the conditions and the queue exist before Run can touch
// them.
BackgroundWriter::BackgroundWriter() : thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BackgroundWriter::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> l(mu_);
  idle_.wait(l, [this] { return jobs_.empty() && !running_; });
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    wake_.wait(l, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing is left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    l.unlock();
    job();
    l.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace orvik
