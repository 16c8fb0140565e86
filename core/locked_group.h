// Handlers use records freely; the database lock is held around each
// request so that worker threads never see a record change under them.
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
    std::lock_guard<DatabaseMutex> hold(lock_);
    return inner_.Handle(request, reply);
  }

 private:
  RequestGroup& inner_;
  DatabaseMutex& lock_;
};

}  // namespace orvik
