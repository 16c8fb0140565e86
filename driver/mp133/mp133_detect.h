// Finding the MP133 driver: its own character device first, then the SCSI
// disks it presents (vendor "VORNATEC").
#pragma once

#include "driver/shared/command_channel.h"
#include "platform/paths.h"

namespace orvik {

class MessageLog;

inline constexpr const char* kDriverVendor = "VORNATEC";
inline constexpr int kMp133Generation = 3;

// 0 when the device behind `fd` answers as the MP133 driver (identify text
// "OKTRAID", generation digit 3) in the channel's current form; the
// transport's non-zero result when the identify request fails, else 1.
// `generation` gets the digit whenever the version text was read.
int IdentifyDriver(CommandChannel& channel, int fd, int* generation);

// The MP133 route: the descriptor found, or -1; the channel's form flag tells which form found it.
// A character device that answers but not as MP133 ends the route at once, so the MP route can
// claim it. A refused /proc/devices or /proc/scsi/scsi is logged on `log` when given.
int DetectMp133Driver(CommandChannel& channel, const Paths& paths, MessageLog* log = nullptr);

}  // namespace orvik
