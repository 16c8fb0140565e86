/*
 * Hands out integer handles for the driver's node and the sd disks, and passes a request on to
 * Answer only if its device takes that ioctl form. Open records the kind of device in handles_,
 * Ioctl judges by that record and the scenario's route, and Close removes it.
 */
#include "sim/numbered_command_devices.h"

#include <cerrno>
#include <vector>

#include "driver/shared/wire/command_transport.h"
#include "sim/scsi_listing.h"

namespace orvik::sim {
namespace {

constexpr size_t kMaxHandles = 1024;

}  // namespace

OpenOutcome NumberedCommandDevices::Open(World& world, const std::string& path, int) {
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
    dev.ours = d->controller >= 0;
  } else {
    return {-1, ENOENT};
  }
  // Numbers are not reused after Close, so a stale handle gets EBADF instead of another device.
  int handle = next_++;
  handles_[handle] = dev;
  return {handle, 0};
}

IoctlOutcome NumberedCommandDevices::Ioctl(World& world, int handle, unsigned long request,
                                           std::span<uint8_t> buffer) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || !Ready()) return IoctlOutcome::Failed(EBADF);
  const Device& dev = it->second;
  bool scsiRoute = world.scenario().route == Route::kScsi;
  bool answers = dev.control ? request == command_wire::kCharDeviceIoctl
                             : dev.ours && scsiRoute && request == command_wire::kPassThroughIoctl;
  if (!answers) {
    ++world.counters().wrongDevice;
    // A disk refusing the pass-through code gives EINVAL; other refusals give ENOTTY.
    return IoctlOutcome::Failed(dev.control || request != command_wire::kPassThroughIoctl ? ENOTTY
                                                                                          : EINVAL);
  }
  return Answer(world, request, buffer);
}

int NumberedCommandDevices::Close(World& world, int handle) {
  ++world.counters().closes;
  return handles_.erase(handle) ? 0 : -1;
}

}  // namespace orvik::sim
