// One thread that runs file jobs in the order they were posted, so that a
// wait for the disk (fsync, a large rewrite) never falls on the thread that
// asked for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik {

class BackgroundWriter {
 public:
  BackgroundWriter();
  // Runs what is still queued, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  void Post(std::function<void()> job);
  // Returns once every job posted before the call has run.
  void Drain();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool running_ = false;                    // guarded by mu_: a job is executing
  bool stop_ = false;                       // guarded by mu_
  std::thread thread_;
};

}  // namespace orvik
