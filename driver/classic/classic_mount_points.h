// Where a classic logical drive's partitions are mounted, read from the
// mount table itself (no program is run).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvik {

// The mount table's octal escapes undone ("\040" a blank, "\011" a tab,
// "\012" a newline, "\134" a backslash); other text is left as it is.
std::string DecodeMountEscapes(std::string_view field);

// Mount points of the lines whose device is "/dev/qbNpK" or
// "/dev/QuorIDE/qbNpK" (N the logical drive's number, K digits), decoded
// and joined by ';' within `limit` characters (a mount point that does not
// fit is dropped).
std::string ClassicMountPoints(std::string_view mtabText, uint32_t number, size_t limit = 199);

}  // namespace orvik
