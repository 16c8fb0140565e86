// The classic driver's device: exactly one node opens (the scenario's
// `classicNode`, "/dev/QuorIDE/qb0" or "/dev/qb0"); every other path is
// ENOENT, since this driver has no "quoridedev" and presents no disks.
#include <cerrno>
#include <map>

#include "sim/classic/classic_arrays.h"
#include "sim/classic/classic_requests.h"
#include "sim/driver_personality.h"

namespace orvik::sim {
namespace {

constexpr size_t kMaxHandles = 1024;

class ClassicPersonality final : public DriverPersonality {
 public:
  Status Attach(World& world) override {
    auto arrays = ClassicArrays::FromScenario(world);
    if (!arrays.ok()) return arrays.status();
    arrays_ = arrays.value().get();
    world.SetGenerationState(std::move(arrays).value());
    return Status::Ok();
  }

  OpenOutcome Open(World& world, const std::string& path, int) override {
    ++world.counters().opens;
    if (path != world.scenario().classicNode) return {-1, ENOENT};
    if (handles_.size() >= kMaxHandles) return {-1, EMFILE};
    int handle = next_++;
    handles_[handle] = true;
    return {handle, 0};
  }

  IoctlOutcome Ioctl(World& world, int handle, unsigned long request,
                     std::span<uint8_t> buffer) override {
    if (!handles_.count(handle) || !arrays_) return IoctlOutcome::Failed(EBADF);
    return HandleClassicRequest(world, *arrays_, request, buffer);
  }

  int Close(World& world, int handle) override {
    ++world.counters().closes;
    return handles_.erase(handle) ? 0 : -1;
  }

 private:
  ClassicArrays* arrays_ = nullptr;  // owned by the world
  std::map<int, bool> handles_;
  int next_ = 3;
};

}  // namespace

std::unique_ptr<DriverPersonality> MakeClassicPersonality() {
  return std::make_unique<ClassicPersonality>();
}

}  // namespace orvik::sim
