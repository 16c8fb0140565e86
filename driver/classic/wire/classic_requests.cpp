/*
 * Maps a request code to the size of its block by looking it up among the known codes.
 */
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

std::optional<size_t> BlockSizeOf(uint32_t code) {
  struct Row {
    uint32_t code;
    size_t size;
  };
  // The sizes are listed because the configuration table's 40388 exceeds 16383, the most a 14-bit
  // size field can hold.
  static constexpr Row kRows[] = {
      {kSetOptionsRequest, kOptionsSize},      {kDriverVersionRequest, kDriverVersionSize},
      {kAdapterListRequest, kAdapterListSize}, {kConfigTableRequest, kConfigTableSize},
      {kSpareTableRequest, kSpareTableSize},   {kErrorEntryRequest, kErrorEntrySize},
      {kActivityRequest, kActivitySize},       {kErrorLogRequest, kErrorLogBlockSize},
  };
  for (const Row& r : kRows)
    if (r.code == code) return r.size;
  return std::nullopt;
}

}  // namespace orvik::classic
