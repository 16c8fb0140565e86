// activity and controller-events: the two logs the daemon keeps on disk or
// collects from the controller, read record by record.
#include <algorithm>

#include "client/commands.h"
#include "client/event_text.h"
#include "client/json_document.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "log/activity_log.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

inline constexpr size_t kControllerEventSize = 16;

// A record whose time cannot be told gets a null "time", and "timeText" then falls back to the
// text made from the record itself.
Json ActivityJson(int32_t index, const ActivityRecord& r, bool utc) {
  const std::optional<time_t> t = ActivityTime(r);
  return {{"index", index},
          {"time", t ? Json(int64_t(*t)) : Json(nullptr)},
          {"timeText", t ? TimeText(*t, utc) : ActivityTimeText(r)},
          {"code", r.code},
          {"logicalDrive", r.logicalDrive},
          {"value1", r.value1},
          {"value2", r.value2},
          {"text", ActivitySentence(r)}};
}

}  // namespace

int RunActivity(CommandContext& ctx) {
  const int32_t last = ctx.options.last;
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  Answer count = s->Ask(GET_ACTIVITY_RECORD_COUNT);
  if (!count.delivered()) return ctx.LostDaemon();
  // The daemon answers with a failure while it has no log file: it
  // creates the file at the first background operation, and until then
  // the log is empty.
  const int32_t n = std::max(0, count.Word().value_or(0));
  const int32_t from = last >= 0 && last < n ? n - last : 0;

  Json records = Json::array();
  for (int32_t i = from; i < n; ++i) {
    Answer a = s->Ask(GET_ACTIVITY_RECORD, {i});
    if (!a.delivered()) return ctx.LostDaemon();
    if (!a.ok() || a.data.size() < kActivityRecordSize) continue;
    const ActivityRecord r = DecodeActivityRecord(
        std::span<const uint8_t, kActivityRecordSize>(a.data.data(), kActivityRecordSize));
    if (ctx.options.json)
      records.push_back(ActivityJson(i, r, ctx.options.utc));
    else if (const std::optional<time_t> t = ActivityTime(r))
      ctx.out << TimeText(*t, ctx.options.utc) << "  " << ActivitySentence(r) << "\n";
    else
      ctx.out << ActivityTimeText(r) << "  " << ActivitySentence(r) << "\n";
  }
  if (ctx.options.json)
    ctx.PrintDocument(Json{{"count", n}, {"records", records}}, kExitOk);
  else if (n == 0)
    ctx.out << "The activity log is empty"
            << (count.Word() ? "" : " (the daemon creates it at the first background operation)")
            << ".\n";
  return kExitOk;
}

// Entries are shown oldest first; "index" is the daemon's own, counted from
// the newest. The daemon reads three parts of an entry: a sequence number
// (bytes 0-3), a code (byte 4) and a value (bytes 6-9).
int RunControllerEvents(CommandContext& ctx) {
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  const std::string version = s->Text(GET_DRIVER_INFO_VERSION_TEXT);
  Answer count = s->Ask(GET_CONTROLLER_EVENT_COUNT);
  if (!count.delivered()) return ctx.LostDaemon();
  if (!count.Word())
    return ctx.Fail(kExitRefused, "the driver keeps no controller event log (" +
                                      (count.Text().empty() ? "refused" : count.Text()) + ")");
  // The daemon caches at most 255 entries; more is a damaged reply.
  const int32_t n = std::clamp(*count.Word(), 0, 255);

  Json events = Json::array();
  TextTable table;
  table.Add({"INDEX", "SEQUENCE", "CODE", "VALUE", "ENTRY"});
  for (int32_t i = n - 1; i >= 0; --i) {
    Answer a = s->Ask(GET_CONTROLLER_EVENT, {i});
    if (!a.delivered()) return ctx.LostDaemon();
    if (!a.ok() || a.data.size() < kControllerEventSize) continue;
    ByteView v(a.data);
    const std::string value = HexBytes(std::span<const uint8_t>(a.data).subspan(6, 4));
    const std::string entry =
        HexBytes(std::span<const uint8_t>(a.data).first(kControllerEventSize));
    if (ctx.options.json)
      events.push_back({{"index", i},
                        {"sequence", v.I32(0)},
                        {"code", v.U8(4)},
                        {"value", value},
                        {"entry", entry}});
    else
      table.Add(
          {std::to_string(i), std::to_string(v.I32(0)), std::to_string(v.U8(4)), value, entry});
  }
  if (ctx.options.json) {
    ctx.PrintDocument(Json{{"driverInfoVersion", version}, {"count", n}, {"events", events}},
                      kExitOk);
  } else {
    ctx.out << "Driver information " << version << ", " << n
            << (n == 1 ? " controller event" : " controller events") << "\n";
    if (n > 0) ctx.out << table.Render();
  }
  return kExitOk;
}

}  // namespace orvik
