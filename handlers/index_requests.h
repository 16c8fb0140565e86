// Handler group 7: the index-based requests (codes 1001 to 1026). Logical
// drives are named by their list position, drives by a drive address read
// the parallel-ATA way. Most requests find the record, put its number into
// parameter word 1 of a copy of the request and let the number-based
// request of groups 1 to 3 answer; the rest answer here, two of them with
// composite blocks.
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"
#include "server/request_group.h"

namespace orvik {

// Where forwarded requests go.
struct ForwardTargets {
  RequestGroup& logicalDrives;
  RequestGroup& physicalDrives;
  RequestGroup& controllers;
};

class IndexRequests final : public TableGroup {
 public:
  IndexRequests(HandlerContext& ctx, ForwardTargets targets);
};

// The request as `code` sees it: the same data, with parameter word 1
// replaced by `number` when one is given.
Message ForwardedRequest(const Message& request, int32_t code, const uint32_t* number);

}  // namespace orvik
