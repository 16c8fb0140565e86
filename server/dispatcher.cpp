#include "server/dispatcher.h"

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

bool Dispatcher::DispatchRequest(const Message& request, Message& reply) {
  if (!WaitDatabaseReady()) return false;
  ResetReply(reply);
  const int32_t code = request.header.functionCode;
  for (RequestGroup* group : groups_) {
    if (group->window().Contains(code) && group->Handle(request, reply)) return true;
  }
  SetTextReply(reply, kReplyFailure, kInvalidFunctionText);
  return true;
}

}  // namespace orvik
