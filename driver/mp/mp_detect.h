// Finding the MP driver: the character device first, then the SCSI disks
// it presents (vendor "VORNATEC"), each tried in pass-through variant B and
// then A.
#pragma once

#include "driver/mp/mp_backend.h"
#include "driver/shared/command_channel.h"
#include "platform/paths.h"

namespace orvik {

class MessageLog;

inline constexpr int kMpGeneration = 2;
inline constexpr const char* kMpDriverVendor = "VORNATEC";

// 0 when the device behind `fd` answers as the MP driver (identify text
// "OKTRAID", generation digit 2) in the channel's current form and variant;
// the transport's non-zero result when the identify request fails, else 1.
int IdentifyMpDriver(CommandChannel& channel, int fd);

// The MP route on a channel that packs with `requests`: the descriptor
// found, or -1; the channel's form and the builder's variant then tell
// which request form reached it. A descriptor that did not identify is closed before the
// next one is tried.
int DetectMpDriver(CommandChannel& channel, MpRequestBuilder& requests, const Paths& paths,
                   MessageLog* log = nullptr);

}  // namespace orvik
