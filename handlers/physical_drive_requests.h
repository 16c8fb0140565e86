// Handler group 2: the requests about physical drives (codes 301 to 344):
// texts and values, the drive commands a client may give, and the drive's
// record in the controller settings block.
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class PhysicalDriveRequests final : public TableGroup {
 public:
  explicit PhysicalDriveRequests(HandlerContext& ctx);
};

// Media error entries of a drive's error log: 13 bytes each from offset 17;
// the 512-byte log holds 38 of them.
inline constexpr size_t kMediaErrorEntryOffset = 17;
inline constexpr size_t kMediaErrorEntrySize = 13;
inline constexpr uint32_t kMaxMediaErrorEntries =
    uint32_t((kErrorLogSize - kMediaErrorEntryOffset) / kMediaErrorEntrySize);

}  // namespace orvik
