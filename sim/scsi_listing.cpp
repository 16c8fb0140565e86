/*
 * Builds the device table of the simulated SCSI bus from the world, renders it as text and looks
 * disks up in it. The table is made afresh on each call, so ids and letters belong to that one
 * listing. Both lookups return pointers into the caller's vector, valid only while it lives and is
 * not changed.
 */
#include "sim/scsi_listing.h"

#include <cstdio>

namespace orvik::sim {

std::vector<ListedDevice> ListScsiDevices(const World& world) {
  std::vector<ListedDevice> out;
  const Scenario& s = world.scenario();
  int id = 0;
  char letter = 'a';
  // Ids count every device, letters only Direct-Access ones: after one CD-ROM with id 0, the first
  // logical drive gets id 1 and letter 'a'. Past 'z' a disk is still listed but keeps letter 0, so
  // its DevicePath() is empty.
  auto add = [&](ListedDevice d) {
    d.host = s.scsiHost;
    d.id = id++;
    if (d.type == "Direct-Access" && letter <= 'z') d.letter = letter++;
    out.push_back(std::move(d));
  };
  for (const ScenarioScsiDevice& extra : s.scsiBefore) {
    ListedDevice d;
    d.vendor = extra.vendor;
    d.model = extra.model;
    d.rev = "1.00";
    d.type = extra.type;
    add(d);
  }
  for (size_t c = 0; c < world.controllers().size(); ++c) {
    for (const PresentedDisk& v : world.PresentedDisks(int(c))) {
      ListedDevice d;
      d.vendor = "VORNATEC";
      const char* raid = v.kind == 1   ? "RAID0"
                         : v.kind == 2 ? "RAID1"
                         : v.kind == 3 ? "RAID10"
                                       : "SPAN";
      d.model = "LD " + std::to_string(v.number) + " " + raid;
      d.rev = "1.00";
      d.type = "Direct-Access";
      d.controller = int(c);
      d.logicalDrive = v.number;
      d.sizeKiB = v.sizeKiB;
      add(d);
    }
  }
  return out;
}

std::string FormatProcScsi(const std::vector<ListedDevice>& devices) {
  std::string out = "Attached devices:\n";
  char line[160];
  for (const ListedDevice& d : devices) {
    std::snprintf(line, sizeof line, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n", d.host,
                  d.channel, d.id, d.lun);
    out += line;
    // Width and precision together pad or cut each field to its column: "LD 3 RAID10" has 11
    // characters and gets 5 spaces.
    std::snprintf(line, sizeof line, "  Vendor: %-8.8s Model: %-16.16s Rev: %-4.4s\n",
                  d.vendor.c_str(), d.model.c_str(), d.rev.c_str());
    out += line;
    std::snprintf(line, sizeof line, "  Type:   %-32.32s ANSI  SCSI revision: 02\n",
                  d.type.c_str());
    out += line;
  }
  return out;
}

// Devices from the scenario's own list keep controller -1, so they never match a real controller
// index.
const ListedDevice* FindDisk(const std::vector<ListedDevice>& devices, int c, int number) {
  for (const ListedDevice& d : devices)
    if (d.controller == c && d.logicalDrive == number) return &d;
  return nullptr;
}

const ListedDevice* FindDiskByLetter(const std::vector<ListedDevice>& devices, char letter) {
  for (const ListedDevice& d : devices)
    if (d.letter == letter) return &d;
  return nullptr;
}

}  // namespace orvik::sim
