// The configuration database's lock, which also counts changes.
//
// Whoever holds the lock may change records (a poll cycle, a worker, a
// request, a rebuild of the database), so every release moves the
// generation on unless the holder declared that its hold only reads.
// A reply cached at one generation is therefore still true while the
// generation stays the same: no record write can slip past without a
// release of the lock, and new code that writes records needs no extra
// call to keep caches honest.
//
// Meets the Lockable requirements (std::lock_guard, std::unique_lock,
// std::condition_variable_any).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orvik {

class DatabaseMutex {
 public:
  DatabaseMutex() = default;
  DatabaseMutex(const DatabaseMutex&) = delete;
  DatabaseMutex& operator=(const DatabaseMutex&) = delete;

  void lock() {
    mu_.lock();
    Acquired();
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    Acquired();
    return true;
  }
  void unlock() {
    if (!readOnly_) generation_.fetch_add(1, std::memory_order_relaxed);
    readOnly_ = changed_ = false;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }

  // Between two requests served in one hold: the generation moves as a
  // release and a new lock would move it, without giving the lock up, so
  // that each request's HoldOnlyReads speaks for that request alone. Only
  // the holder may call it.
  void NextRequest() {
    if (!readOnly_) generation_.fetch_add(1, std::memory_order_relaxed);
    readOnly_ = changed_ = false;
  }

  bool HeldByThisThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // The current hold changes nothing, so its release keeps the generation;
  // ignored once NoteChange was called in it, and unless this thread holds
  // the lock. It speaks for the whole hold (up to NextRequest), so only a
  // holder that took the lock for one request (the request path) may say it.
  // true when this thread holds the lock.
  bool HoldOnlyReads() {
    if (!HeldByThisThread()) return false;
    if (!changed_) readOnly_ = true;
    return true;
  }
  // What follows in this hold may change records: the generation moves at
  // once (a cached reply read later in the same hold is not taken for
  // current) and again at the release.
  void NoteChange() {
    if (!HeldByThisThread()) return;
    changed_ = true;
    readOnly_ = false;
    generation_.fetch_add(1, std::memory_order_relaxed);
  }
  // Read with the lock held to compare with a cached generation.
  uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  void Acquired() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    readOnly_ = changed_ = false;
  }

  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
  // Only the holder touches these.
  bool readOnly_ = false;
  bool changed_ = false;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace orvik
