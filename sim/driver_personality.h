// One driver generation as the simulator presents it: which device paths
// open, and how ioctls on them are answered. The MP133 generation is one
// implementation; the MP and classic generations are one more each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "sim/ioctl_outcome.h"
#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

struct OpenOutcome {
  int handle = -1;  // >= 0 on success
  int error = 0;
};

class DriverPersonality {
 public:
  virtual ~DriverPersonality() = default;
  // Sets up what the generation keeps in `world` beyond the generic drives;
  // once, before the first request.
  virtual Status Attach(World&) { return Status::Ok(); }
  // `path` as the daemon names it ("/dev/quoridedev", "/dev/sda").
  virtual OpenOutcome Open(World& world, const std::string& path, int flags) = 0;
  virtual IoctlOutcome Ioctl(World& world, int handle, unsigned long request,
                             std::span<uint8_t> buffer) = 0;
  virtual int Close(World& world, int handle) = 0;
};

// nullptr for a generation not simulated yet.
std::unique_ptr<DriverPersonality> MakePersonality(Generation generation);

std::unique_ptr<DriverPersonality> MakeMp133Personality();
std::unique_ptr<DriverPersonality> MakeClassicPersonality();
std::unique_ptr<DriverPersonality> MakeMpPersonality();

}  // namespace orvik::sim
