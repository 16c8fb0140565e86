// Stand-in handler groups for tests: each covers its real code window and
// serves the codes of its table, answering "group N code C" (or a 32-bit
// word for the codes a test asks for as binary).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/dispatcher.h"
#include "server/reply_builders.h"
#include "server/request_group.h"

namespace orvik::test {

class StubGroup final : public RequestGroup {
 public:
  StubGroup(int number, CodeWindow window, std::vector<std::pair<int32_t, int32_t>> served)
      : number_(number), window_(window), served_(std::move(served)) {}

  CodeWindow window() const override { return window_; }
  bool Handle(const Message& request, Message& reply) override {
    const int32_t code = request.header.functionCode;
    for (auto [first, last] : served_) {
      if (code < first || code > last) continue;
      ++handled;
      SetTextReply(reply, kReplySuccess,
                   "group " + std::to_string(number_) + " code " + std::to_string(code));
      return true;
    }
    return false;
  }
  bool HandleInBatch(const Message& request, Message& reply) override {
    return Handle(request, reply);
  }
  int handled = 0;

 private:
  int number_;
  CodeWindow window_;
  std::vector<std::pair<int32_t, int32_t>> served_;
};

// The nine groups in dispatch order: each one's code window and the codes
// its table serves, written out here once for every test that needs them.
struct ServedGroup {
  CodeWindow window;
  std::vector<std::pair<int32_t, int32_t>> served;
};
inline const std::vector<ServedGroup> kServedGroups = {
    {{101, 169}, {{101, 115}, {150, 157}, {160, 169}}},
    {{301, 344}, {{301, 310}, {312, 344}}},
    {{201, 254}, {{201, 214}, {216, 218}, {220, 241}, {244, 254}}},
    {{401, 403}, {{401, 403}}},
    {{501, 551}, {{501, 503}, {550, 551}}},
    {{601, 606}, {{601, 606}}},
    {{1001, 1026}, {{1001, 1026}}},
    {{701, 703}, {{701, 703}}},
    {{801, 803}, {{801, 803}}},
};

// Each group numbered from 1 in that order.
class StubGroups {
 public:
  StubGroups() {
    for (const ServedGroup& g : kServedGroups)
      groups_.emplace_back(int(groups_.size() + 1), g.window, g.served);
  }
  void AddTo(Dispatcher& d) {
    for (StubGroup& g : groups_) d.AddGroup(g);
  }
  StubGroup& group(int number) { return groups_[size_t(number - 1)]; }

 private:
  std::vector<StubGroup> groups_;
};

}  // namespace orvik::test
