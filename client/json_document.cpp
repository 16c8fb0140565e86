/*
 * Puts the shared leading members, with the resolved host name and local time, ahead of a
 * command's own JSON members.
 */
#include "client/json_document.h"

#include <unistd.h>

#include <ctime>

namespace orvik {

std::string DescribedHost(const Endpoint& endpoint) {
  const std::string& h = endpoint.host;
  if (h != "localhost" && !h.starts_with("127.") && h != "::1") return h;
  char name[256] = {};
  // One byte of the zeroed buffer is held back, so even a truncated name stays terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return h;
  return name;
}

std::string LocalTimeText(time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buffer;
}

Json JsonDocument(const CommandContext& ctx, const Json& body, int exitStatus) {
  Json j;
  j["jsonFormatVersion"] = kJsonFormatVersion;
  j["host"] = DescribedHost(ctx.options.endpoint);
  j["localTime"] = LocalTimeText(time_t(ctx.clock.WallSeconds()));
  j["exitStatus"] = exitStatus;
  // Copied last, so a body member named like a leading one replaces its value.
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  return j;
}

}  // namespace orvik
