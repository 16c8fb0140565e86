// What the controller's PCI device identifier tells clients: the product or
// interface text and the interface speed.
#pragma once

#include <cstdint>
#include <string>

namespace orvik {

// Subsystem vendor that makes the embedded server RAID product text.
inline constexpr uint16_t kHalvaneSubsystemVendor = 0x8086;

std::string ControllerTypeText(uint16_t pciDeviceId, uint16_t subsystemVendorId);
// "66 MB/s" ... "150 MB/s", or "Unknown Speed".
std::string ControllerSpeedText(uint16_t pciDeviceId);
// MB/s, or -1 for an identifier without a known speed.
int32_t ControllerSpeed(uint16_t pciDeviceId);

}  // namespace orvik
