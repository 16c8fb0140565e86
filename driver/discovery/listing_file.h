// Reading what the kernel and the system list about the driver
// (/proc/devices, /proc/scsi/scsi, /etc/mtab) without ever blocking on a
// FIFO or device put in the file's place.
#pragma once

#include <optional>
#include <string>

namespace orvik {

class MessageLog;

// The whole text, or none when the file is missing or refused; a refusal
// (not a regular file, unreadable) is logged with the path when `log` is
// given. At most 4 MiB are read.
std::optional<std::string> ReadListingFile(const std::string& path, MessageLog* log);

}  // namespace orvik
