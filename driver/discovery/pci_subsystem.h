// The PCI subsystem identifiers of a controller, read from its
// configuration space through libpci.
#pragma once

#include <cstdint>
#include <string>

#include "platform/paths.h"

namespace orvik {

struct PciSubsystemIds {
  uint16_t subsystemId = 0;        // configuration word 0x2E
  uint16_t subsystemVendorId = 0;  // configuration word 0x2C
  std::string problem;             // why the words are not the device's, or empty
};

// Reads the device at (bus, device, function) of domain 0. With a root set
// the sysfs tree below it is read (Paths::Map("/sys/bus/pci")); otherwise
// libpci's own defaults apply. A device that cannot be read gives what
// libpci answers for it (all ones); a failing library gives zeros; either
// way `problem` says so. Always succeeds.
PciSubsystemIds ReadPciSubsystemIds(const Paths& paths, uint8_t bus, uint8_t device,
                                    uint8_t function);

}  // namespace orvik
