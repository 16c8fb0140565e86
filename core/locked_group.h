// Handlers use records freely; the database lock is held around each
// request so that worker threads never see a record change under them. The
// requests of a batch this group serves one after the other share one hold,
// which counts changes as if each had held the lock on its own.
#pragma once

#include <mutex>

#include "database/database_mutex.h"
#include "server/request_group.h"

namespace orvik {

class LockedGroup final : public RequestGroup {
 public:
  LockedGroup(RequestGroup& inner, DatabaseMutex& lock) : inner_(inner), lock_(lock) {}
  CodeWindow window() const override { return inner_.window(); }
  bool Handle(const Message& request, Message& reply) override {
    EndBatch();
    std::lock_guard<DatabaseMutex> hold(lock_);
    return inner_.Handle(request, reply);
  }
  bool HandleInBatch(const Message& request, Message& reply) override {
    if (!held_) return TakeAndHandle(request, reply);
    lock_.NextRequest();
    return inner_.Handle(request, reply);
  }
  void EndBatch() override {
    if (!held_) return;
    held_ = false;
    lock_.unlock();
  }

 private:
  // Out of line: the later requests of a run save no registers for it.
  [[gnu::noinline]] bool TakeAndHandle(const Message& request, Message& reply) {
    lock_.lock();
    held_ = true;
    return inner_.Handle(request, reply);
  }

  RequestGroup& inner_;
  DatabaseMutex& lock_;
  bool held_ = false;
};

}  // namespace orvik
