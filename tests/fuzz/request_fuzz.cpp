// Byte streams into the request side of a whole in-process daemon on the
// simulated controller: framing, the request front and the dispatcher with
// every handler group. Each input is one connection's stream.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/daemon.h"
#include "server/frame_assembler.h"
#include "server/request_front.h"
#include "sim/simulator.h"

namespace {

// Each member is built on the ones above it: the daemon reaches the simulator through the socket
// named in env, and the front uses the daemon's own registry and dispatcher.
struct World {
  std::string root;
  std::unique_ptr<orvik::sim::Simulator> sim;
  std::unique_ptr<orvik::Env> env;
  std::unique_ptr<orvik::Daemon> daemon;
  std::unique_ptr<orvik::RequestFront> front;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    char tmpl[] = "/tmp/orvik-fuzz-XXXXXX";
    w->root = ::mkdtemp(tmpl);
    for (const char* d : {"/var", "/var/log", "/var/run", "/usr", "/usr/sbin", "/etc", "/tmp",
                          "/run", "/dev", "/proc"})
      ::mkdir((w->root + d).c_str(), 0755);
    auto sim = orvik::sim::Simulator::FromFile(ORVIK_SOURCE_DIR "/sim/scenarios/default.json");
    if (!sim.ok()) std::abort();
    w->sim = std::move(sim.value());
    if (!w->sim->Start(w->root).ok()) std::abort();
    // An initialization fills its logical drive's disk with zeros, and the
    // simulated disks are sparse files of 80 GB: past 64 MiB a write fails
    // (EFBIG) instead of filling the machine's disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{64u << 20, 64u << 20};
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) std::abort();
    std::atexit([] { std::filesystem::remove_all(TheWorld().root); });
    w->sim->Control({"speed", "1e9"});
    w->env = std::make_unique<orvik::Env>(
        orvik::EnvSettings{w->root, "unix:" + w->sim->socketPath(), "file:" + w->root + "/wall",
                           "file:" + w->root + "/syslog"});
    w->daemon = std::make_unique<orvik::Daemon>(*w->env);
    if (!w->daemon->Initialize(orvik::CommandLine{})) std::abort();
    w->daemon->StartDatabaseThread();
    while (!w->daemon->flags().databaseReady.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w->front = std::make_unique<orvik::RequestFront>(w->daemon->server().registry(),
                                                     w->daemon->server().dispatcher());
    return w;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  orvik::FrameAssembler frames;
  size_t at = 0;
  while (at < size) {
    auto step = frames.Feed(data + at, size - at);
    // Feed may take less than it was offered, for instance when one input holds several frames, so
    // the rest is offered again. An unfinished last frame is dropped with the assembler.
    at += step.consumed;
    if (step.event == orvik::FrameAssembler::Event::kOversize) break;
    if (step.event != orvik::FrameAssembler::Event::kComplete) continue;
    orvik::Message reply;
    // Bad requests must still be answered: a false return, an overlong reply or a status other
    // than 0 and 1 counts as a crash.
    if (!w.front->HandleRequest(frames.message(), reply)) std::abort();
    if (reply.header.dataLength > orvik::kMaxDataSize) std::abort();
    if (reply.header.status != 0 && reply.header.status != 1) std::abort();
  }
  return 0;
}
