// The console against the daemon's own handler groups in the test process:
// a RequestChannel that hands each request to the groups the way the
// dispatcher does, over a HandlerWorld the test builds by hand.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/console_commands.h"
#include "client/request_channel.h"
#include "handlers/testing/handler_world.h"
#include "server/reply_builders.h"
#include "server/request_front.h"

namespace orvik::test {

// Answers a code in the test's stead (requests of daemon parts the test
// does not build); none: the handler groups answer.
using Intercept = std::function<std::optional<orvik::Answer>(int32_t functionCode)>;

class HandlerChannel final : public RequestChannel {
 public:
  // `codes` collects every code asked, in order; `changed` is what the next
  // change query reports (true once, after a change).
  HandlerChannel(HandlerWorld& world, std::vector<int32_t>& codes, bool& changed,
                 const Intercept& intercept)
      : world_(world), codes_(codes), changed_(changed), intercept_(intercept) {}

  orvik::Answer Ask(int32_t functionCode, std::span<const uint8_t> data) override {
    codes_.push_back(functionCode);
    if (intercept_)
      if (std::optional<orvik::Answer> a = intercept_(functionCode)) return *a;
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
  const Intercept& intercept_;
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

// A terminal the test answers for: not interactive unless told, then
// each answer in turn.
class ScriptedTerminal final : public Terminal {
 public:
  bool interactive = false;
  bool showsOutput = false;  // standard output is a terminal
  std::vector<std::string> answers;
  int asked = 0;
  bool Interactive() override { return interactive; }
  bool ShowsOutput() override { return showsOutput; }
  std::optional<std::string> ReadLine() override {
    if (size_t(asked) >= answers.size()) return std::nullopt;
    return answers[size_t(asked++)];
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
  ScriptedTerminal terminal;
  std::vector<int32_t> codes;  // every code asked by the runs so far
  bool changed = false;
  Intercept intercept;
  bool daemonDown = false;
  // The next connects fail this way instead (kClosed: not admitted).
  ClientStatus connectFailure = ClientStatus::kOk;

  ConsoleRun Run(const std::vector<std::string>& args) {
    ConsoleRun run;
    std::ostringstream out, err;
    ChannelFactory factory = [&](const Endpoint& e, Timeout t,
                                 OpenError& error) -> std::unique_ptr<RequestChannel> {
      ++run.connects;
      if (daemonDown || connectFailure != ClientStatus::kOk) {
        error.status = daemonDown ? ClientStatus::kConnectFailed : connectFailure;
        error.message = DescribeTransportFailure(error.status, e, ECONNREFUSED, t);
        return nullptr;
      }
      return std::make_unique<HandlerChannel>(world, codes, changed, intercept);
    };
    run.status = RunConsole(args, world.root.path(), out, err, factory, sleeper, terminal);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
};

}  // namespace orvik::test
