#include "sim/sim_program.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sim_link_codec.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"

namespace orvik::sim {
namespace {

constexpr const char* kUsage =
    "usage: orvik-sim serve --root DIR --scenario FILE [--socket PATH]\n"
    "       orvik-sim ctl --socket PATH COMMAND [ARGS]\n";

int Serve(const ServeArgs& a) {
  // Block the stop signals before any thread exists, so all threads inherit
  // the mask and only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto sim = Simulator::FromFile(a.scenario);
  if (!sim.ok()) {
    std::fprintf(stderr, "orvik-sim: %s\n", sim.message().c_str());
    return 1;
  }
  Status s = sim.value()->Start(a.root, a.socket);
  if (!s.ok()) {
    std::fprintf(stderr, "orvik-sim: %s\n", s.message().c_str());
    return 1;
  }
  std::printf("orvik-sim: serving on %s\n", sim.value()->socketPath().c_str());
  std::fflush(stdout);
  int signo = 0;
  while (sigwait(&stop, &signo) != 0) {
  }
  sim.value()->Stop();
  return 0;
}

}  // namespace

Result<ServeArgs> ParseServeArgs(const std::vector<std::string>& args) {
  ServeArgs a;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Status::Error(args[i] + " needs a value");
    const std::string& v = args[i + 1];
    if (args[i] == "--root")
      a.root = v;
    else if (args[i] == "--scenario")
      a.scenario = v;
    else if (args[i] == "--socket")
      a.socket = v;
    else
      return Status::Error("unknown option " + args[i]);
  }
  if (a.root.empty() || a.scenario.empty())
    return Status::Error("serve needs --root and --scenario");
  return a;
}

Result<CtlArgs> ParseCtlArgs(const std::vector<std::string>& args) {
  CtlArgs a;
  size_t i = 0;
  if (args.size() >= 2 && args[0] == "--socket") {
    a.socket = args[1];
    i = 2;
  }
  if (a.socket.empty()) return Status::Error("ctl needs --socket PATH");
  a.command.assign(args.begin() + long(i), args.end());
  if (a.command.empty()) return Status::Error("ctl needs a command; commands:\n" + ControlUsage());
  return a;
}

std::pair<bool, std::string> SendControl(const std::string& socketPath,
                                         const std::vector<std::string>& command) {
  int fd = simlink::ConnectUnix(socketPath);
  if (fd < 0) return {false, "cannot connect to " + socketPath + ": " + std::strerror(errno)};
  simlink::Request r;
  r.op = simlink::Op::kControl;
  r.args = command;
  Bytes body;
  bool ok = simlink::WriteFrame(fd, simlink::EncodeRequest(r)) && simlink::ReadFrame(fd, body);
  ::close(fd);
  std::optional<simlink::Reply> reply;
  if (ok) reply = simlink::DecodeReply(body);
  if (!reply) return {false, "no answer from the simulator at " + socketPath};
  return {reply->result == 0, reply->text};
}

int SimProgramMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string mode = args[0];
  args.erase(args.begin());
  if (mode == "serve") {
    auto a = ParseServeArgs(args);
    if (!a.ok()) {
      std::fprintf(stderr, "orvik-sim: %s\n%s", a.message().c_str(), kUsage);
      return 1;
    }
    return Serve(a.value());
  }
  if (mode == "ctl") {
    auto a = ParseCtlArgs(args);
    if (!a.ok()) {
      std::fprintf(stderr, "orvik-sim: %s\n%s", a.message().c_str(), kUsage);
      return 1;
    }
    auto [ok, text] = SendControl(a.value().socket, a.value().command);
    if (!ok) {
      std::fprintf(stderr, "orvik-sim: %s\n", text.c_str());
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace orvik::sim
