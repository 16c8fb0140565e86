/*
 * Reads a listing whole through ReadRegularFile and gives its text or nothing. A missing file is
 * an ordinary answer and stays silent, while a refused one leaves a warning.
 */
#include "driver/discovery/listing_file.h"

#include "log/message_log.h"
#include "platform/regular_file.h"

namespace orvik {

namespace {
constexpr size_t kMaxListingBytes = 4u << 20;
}

std::optional<std::string> ReadListingFile(const std::string& path, MessageLog* log) {
  RegularFileRead file = ReadRegularFile(path, kMaxListingBytes);
  if (file.ok) return std::move(file.text);
  if (!file.missing() && log)
    log->LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "%s refused: %s", path.c_str(),
                    file.reason.c_str());
  return std::nullopt;
}

}  // namespace orvik
