/*
 * Looks a PCI device identifier up in one small table and derives the type text, the speed text
 * and the numeric speed from the row found. An identifier outside the table gets a fallback from
 * each function.
 */
#include "handlers/pci_identity.h"

#include <string>

namespace orvik {
namespace {

struct PciIdentity {
  uint16_t deviceId;
  const char* typeText;  // null: the embedded SATA RAID text, by subsystem vendor
  int32_t speed;
};

// Device 0x1028 has a row whose text equals the fallback, yet its speed is 133 and not -1.
constexpr PciIdentity kIdentities[] = {
    {0x0648, "ATA", 66},    {0x0649, "ATA 100", 100},       {0x0680, "ATA 133", 133},
    {0x0213, "CSB6", 133},  {0x1028, "Not Available", 133}, {0x24DF, nullptr, 150},
    {0x2652, nullptr, 150}, {0x27C3, nullptr, 150},         {0x25B0, "Embedded SATA RAID", 150},
    {0x3112, "SATA", 150},
};

const PciIdentity* Find(uint16_t deviceId) {
  for (const PciIdentity& id : kIdentities)
    if (id.deviceId == deviceId) return &id;
  return nullptr;
}

}  // namespace

std::string ControllerTypeText(uint16_t pciDeviceId, uint16_t subsystemVendorId) {
  const PciIdentity* id = Find(pciDeviceId);
  if (!id) return "Not Available";
  // A null text, as for 0x24DF, leaves the choice of product text to the subsystem vendor; the
  // speed stays 150 either way.
  if (id->typeText) return id->typeText;
  return subsystemVendorId == kHalvaneSubsystemVendor ? "Halvane Embedded Server RAID Technology"
                                                      : "Vornatec Embedded SATA RAID";
}

std::string ControllerSpeedText(uint16_t pciDeviceId) {
  const PciIdentity* id = Find(pciDeviceId);
  if (!id) return "Unknown Speed";
  return std::to_string(id->speed) + " MB/s";
}

int32_t ControllerSpeed(uint16_t pciDeviceId) {
  const PciIdentity* id = Find(pciDeviceId);
  return id ? id->speed : -1;
}

}  // namespace orvik
