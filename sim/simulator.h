// The simulated controller as one object: load a scenario, Start() writes
// the world below a root directory and serves driver requests and control
// commands on a Unix socket from its own threads, Stop() ends them. Tests of
// other modules run a whole daemon context against it in-process.
//
//   auto sim = Simulator::FromFile(SourcePath("sim/scenarios/default.json"));
//   sim.value()->Start(root);            // socket at root/run/orvik-sim.sock
//   Env env(EnvSettings{root, "unix:" + sim.value()->socketPath(), ...});
//   sim.value()->Control({"drive-state", "0", "1", "2"});
//
// All methods are thread-safe. One lock serializes every request, so each
// driver request sees and leaves a consistent state.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim_link_codec.h"
#include "sim/control_commands.h"
#include "sim/driver_personality.h"
#include "sim/scenario.h"
#include "sim/scsi_watch.h"
#include "sim/sim_clock.h"
#include "sim/socket_server.h"
#include "sim/status.h"
#include "sim/world.h"
#include "sim/world_files.h"

namespace orvik::sim {

struct SimulatorOptions {
  // The time background operations follow; the real clock when null. Must
  // outlive the simulator.
  const Clock* clock = nullptr;
};

class Simulator {
 public:
  using Options = SimulatorOptions;

  static Result<std::unique_ptr<Simulator>> FromScenario(const Scenario& scenario,
                                                         Options options = {});
  static Result<std::unique_ptr<Simulator>> FromJson(const std::string& json, Options options = {});
  static Result<std::unique_ptr<Simulator>> FromFile(const std::string& path, Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Writes the world below `root` and serves on `socketPath` (default
  // root/run/orvik-sim.sock). The socket exists once requests are served.
  Status Start(const std::string& root, const std::string& socketPath = "");
  // Stops serving and joins every thread; the world files stay. Idempotent.
  void Stop();

  // A control command: args[0] is its name ("dump", "drive-state", ...).
  ControlResult Control(const std::vector<std::string>& args);
  std::string Dump();

  // One simulator-link request, as the socket serves it (for tests that need
  // no socket).
  simlink::Reply Handle(const simlink::Request& request);

  // Runs `f(World&)` under the simulator's lock.
  template <typename F>
  auto WithWorld(F&& f) {
    std::lock_guard<std::mutex> l(mu_);
    return f(*world_);
  }

  const std::string& root() const { return root_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  Simulator(const Scenario& scenario, const Clock& clock, std::unique_ptr<Clock> ownClock);
  void RelistDisks();
  void RestoreScsiListing();

  std::unique_ptr<Clock> ownClock_;
  std::mutex mu_;
  std::unique_ptr<World> world_;
  std::unique_ptr<DriverPersonality> personality_;
  std::unique_ptr<WorldFiles> files_;
  Status filesStatus_;
  ScsiWatch watch_;
  SocketServer server_;
  std::string root_;
  std::string socketPath_;
};

}  // namespace orvik::sim
