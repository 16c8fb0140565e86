// Where a logical drive's disk is mounted, from the mount table.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

class MessageLog;

// Mount points of every entry of `mtabText` that begins with `devicePath`
// (so the disk's partitions count too), joined by ';', at most 198
// characters of them (a mount point that does not fit is dropped). Empty
// for an empty path.
std::string ParseMountPoints(std::string_view mtabText, std::string_view devicePath);

// The same read from the file `mtab`; empty when it cannot be opened (a
// refusal is logged on `log` when given).
std::string GetMountPoints(const std::string& mtab, std::string_view devicePath,
                           MessageLog* log = nullptr);

}  // namespace orvik
