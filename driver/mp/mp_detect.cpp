#include "driver/mp/mp_detect.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "driver/discovery/control_device.h"
#include "driver/discovery/scsi_disks.h"
#include "driver/shared/wire/driver_identify.h"

namespace orvik {

int IdentifyMpDriver(CommandChannel& channel, int fd) {
  CommandReply reply;
  int r = channel.SendOn(fd, __LINE__, command_wire::DRVCMD_IDENTIFY, {}, &reply);
  if (r != 0) return r;
  if (!command_wire::IsIdentifyAnswer(reply.payload)) return 1;
  if (channel.SendOn(fd, __LINE__, command_wire::DRVCMD_VERSION_TEXT, {}, &reply) != 0) return 1;
  std::optional<int> g = command_wire::DecodeGeneration(reply.payload);
  return g && *g == kMpGeneration ? 0 : 1;
}

namespace {

// A disk may take either pass-through variant; B is asked first.
bool IdentifyPassThrough(CommandChannel& channel, MpRequestBuilder& requests, int fd) {
  requests.SetVariant(mp::Variant::kB);
  int r = IdentifyMpDriver(channel, fd);
  if (r == 0) return true;
  if (r > 0) return false;  // it answered, but is not this driver
  requests.SetVariant(mp::Variant::kA);
  return IdentifyMpDriver(channel, fd) == 0;
}

}  // namespace

int DetectMpDriver(CommandChannel& channel, MpRequestBuilder& requests, const Paths& paths,
                   MessageLog* log) {
  DriverDevice& device = channel.device();
  if (PrepareControlDevice(paths, log) == 0) {
    DeviceOpenResult open = device.Open(path::kControlDevice, O_RDWR | O_SYNC);
    if (open.handle >= 0) {
      channel.SetCharDeviceForm(true);
      if (IdentifyMpDriver(channel, open.handle) == 0) return open.handle;
      // Not this driver: the disks are tried next, and this descriptor is
      // of no further use.
      device.Close(open.handle);
    }
  }
  // The attempt above may have left the character-device form on, and the disks need the
  // pass-through form.
  channel.SetCharDeviceForm(false);
  std::vector<char> letters;
  if (ListVendorDisks(paths.Map(path::kProcScsi), kMpDriverVendor, &letters, log) < 0) return -1;
  for (char letter : letters) {
    std::string disk = std::string("/dev/sd") + letter;
    DeviceOpenResult open = device.Open(disk, O_RDONLY);
    if (open.handle < 0) continue;
    if (IdentifyPassThrough(channel, requests, open.handle)) return open.handle;
    device.Close(open.handle);
  }
  return -1;
}

}  // namespace orvik
