// The PCI tree libpci reads with its sysfs method (PCI_ACCESS_SYS_BUS_PCI,
// "sysfs.path" set to ROOT/sys/bus/pci): one directory per controller,
// ROOT/sys/bus/pci/devices/0000:BB:DD.F, holding
//   config   256 bytes of configuration space: vendor id at 0x00, device id
//            at 0x02, class 01 04 00 (RAID controller) at 0x09-0x0B,
//            subsystem vendor id at 0x2C, subsystem id at 0x2E
//   vendor, device, class, subsystem_vendor, subsystem_device, irq,
//   resource  the text files sysfs shows beside it
#pragma once

#include <string>

#include "common/bytes.h"
#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

// The configuration space of one controller.
Bytes PciConfigSpace(const SimController& c, int index);
// "0000:BB:DD.F" in lower-case hexadecimal.
std::string PciDeviceName(const SimController& c);
Status WritePciTree(const std::string& root, const World& world);

}  // namespace orvik::sim
