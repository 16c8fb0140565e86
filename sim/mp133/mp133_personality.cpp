// The MP133 driver's devices. With the character-device route the driver's
// node "/dev/quoridedev" takes requests in the character-device form; with
// the SCSI route there is no such node and the logical drives' disks take
// them in the pass-through form. Disks open with either route (they are
// disks), but answer driver requests only with the SCSI route.
#include <cerrno>

#include "driver/shared/wire/command_transport.h"
#include "sim/driver_personality.h"
#include "sim/mp133/mp133_commands.h"
#include "sim/scsi_listing.h"

namespace orvik::sim {
namespace {

constexpr size_t kMaxHandles = 1024;

class Mp133Personality final : public DriverPersonality {
 public:
  OpenOutcome Open(World& world, const std::string& path, int) override {
    ++world.counters().opens;
    if (handles_.size() >= kMaxHandles) return {-1, EMFILE};
    bool charRoute = world.scenario().route == Route::kCharDevice;
    Device dev;
    if (path == "/dev/quoridedev") {
      if (!charRoute) return {-1, ENOENT};
      dev.control = true;
    } else if (path.size() == 8 && path.compare(0, 7, "/dev/sd") == 0) {
      std::vector<ListedDevice> listed = ListScsiDevices(world);
      const ListedDevice* d = FindDiskByLetter(listed, path[7]);
      if (!d) return {-1, ENOENT};
      dev.control = false;
      dev.ours = d->controller >= 0;
    } else {
      return {-1, ENOENT};
    }
    int handle = next_++;
    handles_[handle] = dev;
    return {handle, 0};
  }

  IoctlOutcome Ioctl(World& world, int handle, unsigned long request,
                     std::span<uint8_t> buffer) override {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return IoctlOutcome::Failed(EBADF);
    const Device& dev = it->second;
    bool scsiRoute = world.scenario().route == Route::kScsi;
    bool answers = dev.control ? request == mp133::kCharDeviceIoctl
                               : dev.ours && scsiRoute && request == mp133::kPassThroughIoctl;
    if (!answers) {
      ++world.counters().wrongDevice;
      return IoctlOutcome::Failed(dev.control || request != mp133::kPassThroughIoctl ? ENOTTY
                                                                                     : EINVAL);
    }
    return HandleMp133Request(world, request, buffer);
  }

  int Close(World& world, int handle) override {
    ++world.counters().closes;
    return handles_.erase(handle) ? 0 : -1;
  }

 private:
  struct Device {
    bool control = false;
    bool ours = false;  // a disk of the RAID driver (not the CD-ROM)
  };
  std::map<int, Device> handles_;
  int next_ = 3;
};

}  // namespace

std::unique_ptr<DriverPersonality> MakeMp133Personality() {
  return std::make_unique<Mp133Personality>();
}

}  // namespace orvik::sim
