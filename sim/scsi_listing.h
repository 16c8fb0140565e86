// The SCSI devices the simulated installation shows in /proc/scsi/scsi:
// the scenario's other devices first (a CD-ROM, say), then one VORNATEC
// Direct-Access disk per logical drive, controller by controller, with
// " LD n" in its vendor line. Disks get their letters in listing order, as
// the kernel names them.
#pragma once

#include <string>
#include <vector>

#include "sim/world.h"

namespace orvik::sim {

struct ListedDevice {
  int host = 0, channel = 0, id = 0, lun = 0;
  std::string vendor, model, rev, type;
  int controller = -1;    // -1: not one of ours
  int logicalDrive = -1;  // its number, for our disks
  uint64_t sizeKiB = 0;
  char letter = 0;  // 'a'.. for Direct-Access devices, 0 otherwise

  std::string DevicePath() const { return letter ? std::string("/dev/sd") + letter : ""; }
};

std::vector<ListedDevice> ListScsiDevices(const World& world);
// The text of /proc/scsi/scsi, in the kernel's format.
std::string FormatProcScsi(const std::vector<ListedDevice>& devices);
// The disk that presents logical drive `number` of controller `c`, or nullptr.
const ListedDevice* FindDisk(const std::vector<ListedDevice>& devices, int c, int number);
const ListedDevice* FindDiskByLetter(const std::vector<ListedDevice>& devices, char letter);

}  // namespace orvik::sim
