/*
 * Builds a simulator from a scenario and joins the world, the driver personality, the world files,
 * the listing watch and the socket. Requests from the socket or a test enter through Handle(),
 * which passes control commands to Control() and the others to the personality, both under mu_. A
 * sector write comes back through the layout listener into RelistDisks() with mu_ already held,
 * while the watch enters through RestoreScsiListing(), which takes the lock itself. Start() writes
 * the files before it starts the watch and then the server; Stop() ends those two in reverse
 * order.
 */
#include "sim/simulator.h"

#include <cerrno>

#include "sim/state_dump.h"

namespace orvik::sim {

Result<std::unique_ptr<Simulator>> Simulator::FromScenario(const Scenario& scenario,
                                                           Options options) {
  // This personality is dropped at once; it only shows whether the generation has one before a
  // world is built. The constructor makes the one that is kept.
  if (!MakePersonality(scenario.generation))
    return Status::Error("the simulator does not simulate this driver generation yet");
  std::unique_ptr<Clock> own;
  const Clock* clock = options.clock;
  if (!clock) {
    own = std::make_unique<SteadyClock>();
    clock = own.get();
  }
  std::unique_ptr<Simulator> sim(new Simulator(scenario, *clock, std::move(own)));
  Status s = sim->personality_->Attach(*sim->world_);
  if (!s.ok()) return s;
  s = sim->world_->StartScenarioOperations();
  if (!s.ok()) return s;
  return sim;
}

Result<std::unique_ptr<Simulator>> Simulator::FromJson(const std::string& json, Options options) {
  auto scenario = ParseScenario(json);
  if (!scenario.ok()) return scenario.status();
  return FromScenario(scenario.value(), options);
}

Result<std::unique_ptr<Simulator>> Simulator::FromFile(const std::string& path, Options options) {
  auto scenario = LoadScenarioFile(path);
  if (!scenario.ok()) return scenario.status();
  return FromScenario(scenario.value(), options);
}

// ownClock_ is declared before world_, so it is destroyed only after the world that was given the
// clock.
Simulator::Simulator(const Scenario& scenario, const Clock& clock, std::unique_ptr<Clock> ownClock)
    : ownClock_(std::move(ownClock)),
      world_(std::make_unique<World>(scenario, clock)),
      personality_(MakePersonality(scenario.generation)) {
  world_->SetLayoutListener([this] { RelistDisks(); });
}

Simulator::~Simulator() { Stop(); }

Status Simulator::Start(const std::string& root, const std::string& socketPath) {
  Stop();
  {
    // The lock ends with the file writes, since the callbacks of the threads started below take
    // mu_ themselves.
    std::lock_guard<std::mutex> l(mu_);
    root_ = root;
    socketPath_ = socketPath.empty() ? root + "/run/orvik-sim.sock" : socketPath;
    files_ = std::make_unique<WorldFiles>(root);
    Status s = files_->WriteAll(*world_);
    if (!s.ok()) return s;
  }
  Status s = watch_.Start(root + "/proc/scsi", [this] { RestoreScsiListing(); });
  if (!s.ok()) return s;
  s = server_.Start(socketPath_, [this](const simlink::Request& r) { return Handle(r); });
  if (!s.ok()) {
    watch_.Stop();
    return s;
  }
  return Status::Ok();
}

void Simulator::Stop() {
  // mu_ must not be held here: the server joins its connection threads, and one of them may be
  // waiting for mu_ in Handle().
  server_.Stop();
  watch_.Stop();
}

// Runs under mu_ (the world's layout listener, during a sector write), so
// the disks are relisted before the write is answered.
void Simulator::RelistDisks() {
  // files_ is null until Start(), so a simulator used without a socket writes no files.
  if (!files_) return;
  filesStatus_ = files_->WriteDisks(*world_);
}

void Simulator::RestoreScsiListing() {
  std::lock_guard<std::mutex> l(mu_);
  // Writing only when the listing is stale keeps a change made by this class from being answered
  // with another write.
  if (files_ && files_->ScsiListingStale(*world_)) filesStatus_ = files_->WriteDisks(*world_);
}

ControlResult Simulator::Control(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> l(mu_);
  world_->Advance();
  return RunControlCommand(*world_, args);
}

std::string Simulator::Dump() { return Control({"dump"}).text; }

simlink::Reply Simulator::Handle(const simlink::Request& r) {
  simlink::Reply reply;
  // Handled before the lock below, because Control() locks mu_ and a std::mutex cannot be locked
  // twice by one thread.
  if (r.op == simlink::Op::kControl) {
    ControlResult c = Control(r.args);
    reply.result = c.ok ? 0 : -1;
    reply.error = c.ok ? 0 : EINVAL;
    reply.text = c.text;
    return reply;
  }
  std::lock_guard<std::mutex> l(mu_);
  switch (r.op) {
    case simlink::Op::kOpen: {
      OpenOutcome o = personality_->Open(*world_, r.path, r.flags);
      reply.result = o.handle;
      reply.error = o.error;
      break;
    }
    case simlink::Op::kIoctl: {
      // The personality changes the buffer in place, so it works on the reply's copy and the
      // request stays as it was.
      reply.buffer = r.buffer;
      IoctlOutcome o =
          personality_->Ioctl(*world_, r.handle, (unsigned long)r.ioctlRequest, reply.buffer);
      reply.result = o.result;
      reply.error = o.error;
      break;
    }
    case simlink::Op::kClose:
      reply.result = personality_->Close(*world_, r.handle);
      reply.error = reply.result < 0 ? EBADF : 0;
      break;
    default:
      reply.result = -1;
      reply.error = EINVAL;
  }
  return reply;
}

}  // namespace orvik::sim
