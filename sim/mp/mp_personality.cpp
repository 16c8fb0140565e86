// The MP driver's devices, as the numbered-command drivers have them; the
// disks take the pass-through variants the scenario names.
#include "sim/mp/mp_arrays.h"
#include "sim/mp/mp_requests.h"
#include "sim/numbered_command_devices.h"

namespace orvik::sim {
namespace {

class MpPersonality final : public NumberedCommandDevices {
 public:
  Status Attach(World& world) override {
    auto arrays = MpArrays::FromScenario(world);
    if (!arrays.ok()) return arrays.status();
    arrays_ = arrays.value().get();
    world.SetGenerationState(std::move(arrays).value());
    return arrays_->StartScenarioOperations(world);
  }

 protected:
  IoctlOutcome Answer(World& world, unsigned long request, std::span<uint8_t> buffer) override {
    return HandleMpRequest(world, *arrays_, request, buffer);
  }
  bool Ready() const override { return arrays_ != nullptr; }

 private:
  MpArrays* arrays_ = nullptr;  // owned by the world
};

}  // namespace

std::unique_ptr<DriverPersonality> MakeMpPersonality() { return std::make_unique<MpPersonality>(); }

}  // namespace orvik::sim
