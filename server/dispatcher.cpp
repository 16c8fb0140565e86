#include "server/dispatcher.h"

#include <algorithm>
#include <thread>

#include "server/reply_builders.h"

namespace orvik {

bool Dispatcher::WaitDatabaseReady() {
  while (!flags_.databaseReady.load()) {
    if (stop_ && stop_()) return false;
    std::this_thread::sleep_for(options_.readyCheckPeriod);
  }
  return true;
}

void Dispatcher::AddGroup(RequestGroup& group) {
  groups_.push_back(&group);
  IndexGroups();
}

void Dispatcher::IndexGroups() {
  int32_t first = groups_.front()->window().first;
  int32_t last = groups_.front()->window().last;
  for (const RequestGroup* g : groups_) {
    first = std::min(first, g->window().first);
    last = std::max(last, g->window().last);
  }
  firstCode_ = first;
  candidateStart_.clear();
  candidates_.clear();
  // The 64-bit counter lets the loop end even when `last` is the largest int32_t.
  for (int64_t code = first; code <= last; ++code) {
    candidateStart_.push_back(uint32_t(candidates_.size()));
    for (RequestGroup* g : groups_)
      if (g->window().Contains(int32_t(code))) candidates_.push_back(g);
  }
  // One extra entry gives the last code an end; codeCount() leaves it out.
  candidateStart_.push_back(uint32_t(candidates_.size()));
}

bool Dispatcher::DispatchRequest(const Message& request, Message& reply) {
  EndBatch();
  return Dispatch(request, reply, false);
}

bool Dispatcher::DispatchInBatch(const Message& request, Message& reply) {
  const int32_t code = request.header.functionCode;
  // A run of one code goes straight to the group that served it (a group
  // serves a code always or never), which still holds what it took. A run
  // begins only once the database is ready, which it then stays.
  if (runGroup_ && code == runCode_) {
    ResetReply(reply);
    return runGroup_->HandleInBatch(request, reply);
  }
  return Dispatch(request, reply, true);
}

void Dispatcher::EndBatch() {
  if (holding_) holding_->EndBatch();
  holding_ = nullptr;
  runGroup_ = nullptr;
}

bool Dispatcher::Dispatch(const Message& request, Message& reply, bool inBatch) {
  if (!flags_.databaseReady.load(std::memory_order_acquire)) {
    // Nothing is held while the first build is awaited.
    EndBatch();
    if (!WaitDatabaseReady()) return false;
  }
  ResetReply(reply);
  const uint32_t at = uint32_t(request.header.functionCode) - uint32_t(firstCode_);
  if (at < codeCount()) {
    for (uint32_t i = candidateStart_[at]; i < candidateStart_[at + 1]; ++i) {
      RequestGroup* group = candidates_[i];
      if (!inBatch) {
        if (group->Handle(request, reply)) return true;
        continue;
      }
      if (holding_ != group) EndBatch();
      holding_ = group;
      if (group->HandleInBatch(request, reply)) {
        runGroup_ = group;
        runCode_ = request.header.functionCode;
        return true;
      }
    }
  }
  SetTextReply(reply, kReplyFailure, kInvalidFunctionText);
  return true;
}

}  // namespace orvik
