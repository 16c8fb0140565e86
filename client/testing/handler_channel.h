// The console against the daemon's own handler groups in the test process:
// a RequestChannel that hands each request to the groups the way the
// dispatcher does, over a HandlerWorld the test builds by hand.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/console_commands.h"
#include "client/request_channel.h"
#include "handlers/testing/handler_world.h"
#include "server/reply_builders.h"
#include "server/request_front.h"

namespace orvik::test {

class HandlerChannel final : public RequestChannel {
 public:
  // `codes` collects every code asked, in order; `changed` is what the next
  // change query reports (true once, after a change).
  HandlerChannel(HandlerWorld& world, std::vector<int32_t>& codes, bool& changed)
      : world_(world), codes_(codes), changed_(changed) {}

  orvik::Answer Ask(int32_t functionCode, std::span<const uint8_t> data) override {
    codes_.push_back(functionCode);
    orvik::Answer a;
    if (functionCode == kChangeQuery) {
      a.data.resize(4);
      StoreU32(a.data.data(), changed_ ? 0 : 1);
      changed_ = false;
      return a;
    }
    Message request;
    request.header.functionCode = functionCode;
    std::copy(data.begin(), data.end(), request.data.begin());
    request.header.dataLength = uint32_t(data.size());
    Message reply;
    ResetReply(reply);
    for (RequestGroup* g : world_.groups.InDispatchOrder())
      if (g->window().Contains(functionCode) && g->Handle(request, reply)) return Got(reply);
    SetTextReply(reply, kReplyFailure, "ERROR : Invalid Function request");
    return Got(reply);
  }

 private:
  static orvik::Answer Got(const Message& reply) {
    orvik::Answer a;
    a.status = reply.header.status;
    auto p = reply.payload();
    a.data.assign(p.begin(), p.end());
    return a;
  }
  HandlerWorld& world_;
  std::vector<int32_t>& codes_;
  bool& changed_;
};

// Sleeps that do not wait: each runs the next step of the test, and the
// sleep after the last step reports an interrupt.
class ScriptedSleeper final : public Sleeper {
 public:
  std::vector<std::function<void()>> steps;
  int sleeps = 0;
  bool Sleep(std::chrono::milliseconds) override {
    if (size_t(sleeps) >= steps.size()) return false;
    steps[size_t(sleeps++)]();
    return true;
  }
};

// One orvikctl command line against the world; the result and both streams.
struct ConsoleRun {
  int status = -1;
  std::string out;
  std::string err;
  int connects = 0;
};

class ConsoleBench {
 public:
  HandlerWorld world;
  ScriptedSleeper sleeper;
  std::vector<int32_t> codes;  // every code asked by the runs so far
  bool changed = false;
  bool daemonDown = false;

  ConsoleRun Run(const std::vector<std::string>& args) {
    ConsoleRun run;
    std::ostringstream out, err;
    ChannelFactory factory = [&](const Endpoint& e, Timeout t,
                                 OpenError& error) -> std::unique_ptr<RequestChannel> {
      ++run.connects;
      if (daemonDown) {
        error.status = ClientStatus::kConnectFailed;
        error.message = DescribeTransportFailure(ClientStatus::kConnectFailed, e, ECONNREFUSED, t);
        return nullptr;
      }
      return std::make_unique<HandlerChannel>(world, codes, changed);
    };
    run.status = RunConsole(args, world.root.path(), out, err, factory, sleeper);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
};

}  // namespace orvik::test
