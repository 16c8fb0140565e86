// Handler group 1: the requests about logical drives (codes 101 to 168),
// their texts and values and the start and stop of their background
// operations, and the configuration-editing codes of the same window (160
// to 163, 169; handlers/configuration_requests.h).
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"
#include "protocol/reply_blocks.h"

namespace orvik {

class LogicalDriveRequests final : public TableGroup {
 public:
  explicit LogicalDriveRequests(HandlerContext& ctx);
};

// Word 0 and 1 of GET_LOGICAL_DRIVE_STATUS for a logical drive. A rebuild
// reports the progress of the mirrored logical drive on the same span (its
// own without spans or without such a logical drive).
LogicalDriveStatus StatusOfLogicalDrive(HandlerContext& ctx, const LogicalDriveRecord& ld);

}  // namespace orvik
