// Handler group 5: the daemon's settings record (codes 501 to 503) and two
// identification texts (550, 551). A replaced or reset record is saved and,
// when that worked, passed to the driver; the in-memory record keeps the new
// values either way.
//
// Runs on the main thread with the database lock held by the caller; the
// settings store locks itself.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

// A settings record from a client must carry at least this many bytes;
// the rest of the 100 read as zero.
inline constexpr size_t kMinSettingsRequestSize = 96;

class SettingsSystemRequests final : public TableGroup {
 public:
  explicit SettingsSystemRequests(HandlerContext& ctx);
};

}  // namespace orvik
