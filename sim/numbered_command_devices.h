// The devices of the numbered-command drivers (MP and MP133). With the
// character-device route the driver's node "/dev/quoridedev" takes requests
// in the character-device form; with the SCSI route there is no such node
// and the logical drives' disks take them in pass-through form. Disks open
// with either route (they are disks), but answer driver requests only with
// the SCSI route. A generation supplies only the answers.
#pragma once

#include <map>
#include <span>
#include <string>

#include "sim/driver_personality.h"

namespace orvik::sim {

class NumberedCommandDevices : public DriverPersonality {
 public:
  OpenOutcome Open(World& world, const std::string& path, int flags) override;
  IoctlOutcome Ioctl(World& world, int handle, unsigned long request,
                     std::span<uint8_t> buffer) override;
  int Close(World& world, int handle) override;

 protected:
  // A request that reached a device answering it (either form).
  virtual IoctlOutcome Answer(World& world, unsigned long request, std::span<uint8_t> buffer) = 0;
  // False while the generation cannot answer yet (its state not attached).
  virtual bool Ready() const { return true; }

 private:
  struct Device {
    bool control = false;
    bool ours = false;  // a disk of the RAID driver (not the CD-ROM)
  };
  std::map<int, Device> handles_;
  int next_ = 3;
};

}  // namespace orvik::sim
