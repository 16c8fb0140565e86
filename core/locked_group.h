// Handlers use records freely; the database lock is held around each
// request so that worker threads never see a record change under them.
#pragma once

#include <mutex>

#include "server/request_group.h"

namespace orvik {

class LockedGroup final : public RequestGroup {
 public:
  LockedGroup(RequestGroup& inner, std::mutex& lock) : inner_(inner), lock_(lock) {}
  CodeWindow window() const override { return inner_.window(); }
  bool Handle(const Message& request, Message& reply) override {
    std::lock_guard<std::mutex> hold(lock_);
    return inner_.Handle(request, reply);
  }

 private:
  RequestGroup& inner_;
  std::mutex& lock_;
};

}  // namespace orvik
