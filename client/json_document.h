// Every --json document starts with the same members: the version of the
// document format, the host it describes, the console's local time and
// the command's exit status, so a stored document explains itself.
#pragma once

#include "client/console_context.h"
#include "client/status_view.h"

namespace orvik {

// Raised when a member is renamed, removed or changes its type.
inline constexpr int kJsonFormatVersion = 2;

// {"jsonFormatVersion", "host", "localTime", "exitStatus"} then `body`'s
// members in their order.
Json JsonDocument(const CommandContext& ctx, const Json& body, int exitStatus);

// The daemon's host as a person names it: this machine's name for a
// loopback address, else the --host given.
std::string DescribedHost(const Endpoint& endpoint);

// "2026-12-18T20:50:00+0100": the console's clock in its own zone.
std::string LocalTimeText(time_t t);

}  // namespace orvik
