// Offers a registered client's request to the handler groups in order and
// builds the one reply. Before the first database build has ended it holds
// the request (and so the main loop), testing the flag once per period.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "common/daemon_flags.h"
#include "server/message_frame.h"
#include "server/request_group.h"

namespace orvik {

inline constexpr const char* kInvalidFunctionText = "ERROR : Invalid Function request";

class Dispatcher {
 public:
  struct Options {
    std::chrono::milliseconds readyCheckPeriod{1000};
  };

  explicit Dispatcher(DaemonFlags& flags) : Dispatcher(flags, Options{}) {}
  Dispatcher(DaemonFlags& flags, Options options) : flags_(flags), options_(options) {}

  // Groups are tried in the order they are added; the group does not take
  // ownership and must outlive the dispatcher.
  void AddGroup(RequestGroup& group);

  // Tested while waiting for the database; true abandons the request.
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

  // Fills `reply` (reset first). false: abandoned because a stop was
  // requested before the database became ready.
  bool DispatchRequest(const Message& request, Message& reply);
  // The same for a request of a batch: the group that serves it may keep
  // what it holds for the next one (see RequestGroup::HandleInBatch) until
  // a request goes to another group or EndBatch.
  bool DispatchInBatch(const Message& request, Message& reply);
  void EndBatch();

 private:
  bool Dispatch(const Message& request, Message& reply, bool inBatch);
  bool WaitDatabaseReady();
  void IndexGroups();
  size_t codeCount() const { return candidateStart_.empty() ? 0 : candidateStart_.size() - 1; }

  DaemonFlags& flags_;
  Options options_;
  std::vector<RequestGroup*> groups_;
  // By code - firstCode_, the groups whose window holds the code, in order:
  // candidates_[candidateStart_[i]] up to candidates_[candidateStart_[i + 1]].
  int32_t firstCode_ = 0;
  std::vector<uint32_t> candidateStart_;
  std::vector<RequestGroup*> candidates_;
  std::function<bool()> stop_;
  RequestGroup* holding_ = nullptr;  // the group offered the batch's last request
  // The group holding_ that served the batch's last request, and its code.
  RequestGroup* runGroup_ = nullptr;
  int32_t runCode_ = 0;
};

}  // namespace orvik
