// The MP133 and MP drivers' character device: its major number comes from
// the "quoridedev" line of /proc/devices, and the node /dev/quoridedev is
// made to match it.
#pragma once

#include <optional>
#include <string>

#include "platform/paths.h"

namespace orvik {

class MessageLog;

// The number of the "quoridedev" line of the devices list at `procDevices`,
// or none when the file cannot be read or has no such line.
// A refusal of the file is logged on `log` when given.
std::optional<int> FindControlDeviceMajor(const std::string& procDevices,
                                          MessageLog* log = nullptr);

// 0 when the major number is known and /dev/quoridedev (mapped) is a node
// for it: an unusable node is created, one with another major number is
// replaced; the node is a character device with mode 0600 and minor 0.
// -1 otherwise.
int PrepareControlDevice(const Paths& paths, MessageLog* log = nullptr);

}  // namespace orvik
