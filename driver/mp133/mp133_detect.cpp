#include "driver/mp133/mp133_detect.h"

#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/discovery/control_device.h"
#include "driver/discovery/scsi_disks.h"
#include "driver/shared/wire/driver_identify.h"

namespace orvik {

int IdentifyDriver(CommandChannel& channel, int fd, int* generation) {
  CommandReply reply;
  int r = channel.SendOn(fd, __LINE__, command_wire::DRVCMD_IDENTIFY, {}, &reply);
  if (r != 0) return r;
  if (!command_wire::IsIdentifyAnswer(reply.payload)) return 1;
  if (channel.SendOn(fd, __LINE__, command_wire::DRVCMD_VERSION_TEXT, {}, &reply) != 0) return 1;
  std::optional<int> g = command_wire::DecodeGeneration(reply.payload);
  if (!g) return 1;
  if (generation) *generation = *g;
  return *g == kMp133Generation ? 0 : 1;
}

int DetectMp133Driver(CommandChannel& channel, const Paths& paths, MessageLog* log) {
  DriverDevice& device = channel.device();
  int generation = 0;
  if (PrepareControlDevice(paths, log) == 0) {
    DeviceOpenResult open = device.Open(path::kControlDevice, O_RDWR | O_SYNC);
    if (open.handle >= 0) {
      channel.SetCharDeviceForm(true);
      if (IdentifyDriver(channel, open.handle, &generation) == 0) return open.handle;
      // The flag lives in the shared channel, so it is reset before giving up; otherwise the next
      // route would inherit the character-device form.
      channel.SetCharDeviceForm(false);
      device.Close(open.handle);
      return -1;
    }
  }
  std::vector<char> letters;
  if (ListVendorDisks(paths.Map(path::kProcScsi), kDriverVendor, &letters, log) < 0) return -1;
  for (char letter : letters) {
    std::string disk = std::string("/dev/sd") + letter;
    DeviceOpenResult open = device.Open(disk, O_RDONLY | O_SYNC);
    if (open.handle < 0) continue;
    if (IdentifyDriver(channel, open.handle, &generation) == 0) return open.handle;
    device.Close(open.handle);
  }
  return -1;
}

}  // namespace orvik
