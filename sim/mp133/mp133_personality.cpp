// The MP133 driver's devices, as the numbered-command drivers have them.
#include "sim/mp133/mp133_commands.h"
#include "sim/numbered_command_devices.h"

namespace orvik::sim {
namespace {

class Mp133Personality final : public NumberedCommandDevices {
 protected:
  IoctlOutcome Answer(World& world, unsigned long request, std::span<uint8_t> buffer) override {
    return HandleMp133Request(world, request, buffer);
  }
};

}  // namespace

std::unique_ptr<DriverPersonality> MakeMp133Personality() {
  return std::make_unique<Mp133Personality>();
}

}  // namespace orvik::sim
