// Handler group 4: the activity log file (codes 401 to 403): clear it,
// count its records, read one, oldest first. File errors answer status 1
// without text; clearing always answers success.
//
// Runs on the main thread with the database lock held by the caller; the
// activity log locks itself against the operation threads' appends.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class ActivityLogRequests final : public TableGroup {
 public:
  explicit ActivityLogRequests(HandlerContext& ctx);
};

}  // namespace orvik
