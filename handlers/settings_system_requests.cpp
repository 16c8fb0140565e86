/*
 * Serves the settings record and two fixed texts through a row table handed to TableGroup. Both
 * handlers that write pass the settings store's result through SavedReply, so a replacement and a
 * reset report a failed save alike.
 */
#include "handlers/settings_system_requests.h"

#include <cstdio>

#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[4];

void GetSettings(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess, EncodeOptionsRecord(c.ctx.settings.Current()));
}

// The empty text on success; status 1 without text when saving failed.
void SavedReply(int result, Message& r) {
  if (result != 0) return ReplyFailure(r);
  ReplyText(r, "");
}

void SetSettings(const Call& c, Message& r) {
  std::span<const uint8_t> data = c.request.payload();
  // Checked before decoding, so a record of 95 bytes is refused and the current settings stay as
  // they were.
  if (data.size() < kMinSettingsRequestSize) return ReplyInvalidParameter(r);
  SavedReply(c.ctx.settings.ReplaceSettings(DecodeOptionsRecord(data)), r);
}

void ResetSettings(const Call& c, Message& r) { SavedReply(c.ctx.settings.ResetSettings(), r); }

void OsName(const Call&, Message& r) { ReplyText(r, "Linux"); }

void DaemonVersion(const Call&, Message& r) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d-%d", kProgramMajor, kProgramMinor, kProgramBuild);
  ReplyText(r, text);
}

// GET_SETTINGS must not be declared kCached: its reply follows the settings, which the table's
// cache does not watch.
std::vector<RequestRow> Rows() {
  return {
      {GET_SETTINGS, Lookup::kNone, GetSettings},
      {SET_SETTINGS, Lookup::kNone, SetSettings},
      {RESET_SETTINGS, Lookup::kNone, ResetSettings},
      {GET_OS_NAME, Lookup::kNone, OsName},
      {GET_DAEMON_VERSION, Lookup::kNone, DaemonVersion},
  };
}

}  // namespace

SettingsSystemRequests::SettingsSystemRequests(HandlerContext& ctx)
    : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
