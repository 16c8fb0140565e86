// events [--follow]: the event ring as sentences. A drive is named by
// what the event itself carries (its number then and its position code),
// never by the drive list of now, which may have moved since.
//
// Following polls the event counter. When the daemon stops answering, the
// follower reconnects with back-off; the counter starts again at 0 when
// the daemon restarts, so a smaller counter means a restart and the
// follower starts over from event 1 instead of waiting for the old number.
#include <algorithm>
#include <map>
#include <optional>

#include "client/commands.h"
#include "client/event_text.h"
#include "client/json_document.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

constexpr uint8_t kNoDriveAddress = 0xFF;
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{30000};

// Position texts from the daemon's own table (GET_POSITION_TEXT), the words
// its log prints; asked once per code.
class EventDriveNamer final : public DriveNamer {
 public:
  explicit EventDriveNamer(ConsoleSession* s) : s_(s) {}

  void Reset(ConsoleSession* s) {
    s_ = s;
    texts_.clear();
  }

  std::string ByNumber(uint8_t number, uint8_t address) override {
    std::string name = "Drive#" + std::to_string(number);
    const std::string position = address == kNoDriveAddress ? "" : PositionText(address);
    return position.empty() ? name : name + " (" + position + ")";
  }

  std::string ByAddress(uint8_t address) override {
    if (address == kNoDriveAddress) return "no drive";
    const std::string position = PositionText(address);
    return position.empty() ? "drive address " + std::to_string(address) : position;
  }

 private:
  std::string PositionText(uint8_t address) {
    auto it = texts_.find(address);
    if (it == texts_.end())
      it = texts_.emplace(address, s_->Text(GET_POSITION_TEXT, {address})).first;
    return it->second;
  }

  ConsoleSession* s_;
  std::map<uint8_t, std::string> texts_;
};

Json EventJson(uint32_t number, const OperationEvent& e, const std::string& text, bool utc) {
  return {{"number", number},
          {"time", e.time},
          {"timeText", TimeText(time_t(e.time), utc)},
          {"type", e.type()},
          {"kind", EventKindName(e.type())},
          {"bytes", HexBytes(std::span<const uint8_t>(e.body).subspan(1))},
          {"text", text}};
}

struct EventPrinter {
  CommandContext& ctx;
  ConsoleSession* s;
  EventDriveNamer& names;
  bool lines;  // JSON: one object per line instead of one document
  Bytes seen;  // the newest event printed, as the daemon sent it

  // Events first..last; those the ring no longer holds are skipped.
  Json Print(uint32_t first, uint32_t last) {
    Json events = Json::array();
    for (uint32_t n = first; n >= 1 && n <= last; ++n) {
      Answer a = s->Ask(GET_EVENT, {int32_t(n)});
      if (!a.ok() || a.data.size() < kOperationEventSize) continue;
      const OperationEvent e = DecodeOperationEvent(
          std::span<const uint8_t, kOperationEventSize>(a.data.data(), kOperationEventSize));
      seen = a.data;
      const std::string text = EventSentence(e, names);
      if (!ctx.options.json) {
        ctx.out << "#" << n << "  " << TimeText(time_t(e.time), ctx.options.utc) << "  " << text
                << "\n";
      } else if (lines) {
        ctx.PrintLine(EventJson(n, e, text, ctx.options.utc));
      } else {
        events.push_back(EventJson(n, e, text, ctx.options.utc));
      }
    }
    ctx.out.flush();
    return events;
  }

  // A line about the following itself: in the text, or with JSON a
  // document of its own line, `ok` false while the daemon is not reached.
  void Note(const std::string& text, bool trouble = false) {
    if (ctx.options.json) {
      ctx.PrintDocument(Json{{"ok", !trouble}, {"message", text}},
                        trouble ? kExitUnreachable : kExitOk, -1);
    } else {
      ctx.out << "(" << text << ")\n";
      ctx.out.flush();
    }
  }
};

// Waits with back-off until the daemon answers again; null when the wait
// was interrupted.
ConsoleSession* Reconnect(CommandContext& ctx, EventPrinter& printer) {
  std::chrono::milliseconds wait = kFirstRetry;
  for (;;) {
    if (!ctx.sleeper.Sleep(wait)) return nullptr;
    OpenError error;
    if (ConsoleSession* s = ctx.Reconnect(error)) {
      printer.Note("connected to the daemon again");
      return s;
    }
    wait = std::min(wait * 2, kLongestRetry);
    printer.Note(
        error.message + "; trying again in " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s",
        true);
  }
}

}  // namespace

int RunEvents(CommandContext& ctx) {
  const bool follow = ctx.options.follow;
  ctx.streaming = follow;
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  EventDriveNamer names(s);
  const uint32_t ringSize = uint32_t(std::max(1, s->Word(GET_EVENT_RING_SIZE).value_or(32)));
  std::optional<int32_t> counter = s->Word(GET_EVENT_COUNTER);
  if (!counter)
    return s->failure() != ClientStatus::kOk
               ? ctx.LostDaemon()
               : ctx.Fail(kExitRefused, "the daemon did not give its event counter");
  uint32_t last = uint32_t(*counter);
  const uint32_t first = last >= ringSize ? last - ringSize + 1 : 1;
  EventPrinter printer{ctx, s, names, follow, {}};
  Json events = printer.Print(first, last);
  if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
  if (ctx.options.json && !follow)
    ctx.PrintDocument(Json{{"eventCounter", last}, {"ringSize", ringSize}, {"events", events}},
                      kExitOk);
  else if (!ctx.options.json && last == 0 && !follow)
    ctx.out << "No events since the daemon started.\n";
  if (!follow) return kExitOk;

  while (ctx.sleeper.Sleep(ctx.options.interval)) {
    counter = s->Word(GET_EVENT_COUNTER);
    if (s->failure() != ClientStatus::kOk) {
      printer.Note(DescribeTransportFailure(s->failure(), ctx.options.endpoint, 0,
                                            ctx.options.timeout, false) +
                       "; reconnecting",
                   true);
      s = Reconnect(ctx, printer);
      if (!s) return kExitOk;
      names.Reset(s);
      printer.s = s;
      counter = s->Word(GET_EVENT_COUNTER);
      // A daemon that restarted and posted as many events as were seen
      // shows a different event under the last number.
      if (counter && uint32_t(*counter) >= last && last > 0 && !printer.seen.empty()) {
        Answer again = s->Ask(GET_EVENT, {int32_t(last)});
        if (!again.ok() || again.data != printer.seen) {
          printer.Note("the daemon restarted: its events are numbered from 1 again");
          last = 0;
        }
      }
    }
    if (!counter || uint32_t(*counter) == last) continue;
    const uint32_t now = uint32_t(*counter);
    uint32_t from = last + 1;
    if (now < last) {
      printer.Note("the daemon restarted: its events are numbered from 1 again");
      from = 1;
    }
    if (now - from + 1 > ringSize) {
      const uint32_t lost = now - ringSize + 1 - from;
      if (!ctx.options.json)
        ctx.out << "(" << lost << (lost == 1 ? " event was" : " events were")
                << " overwritten before they could be read)\n";
      from = now - ringSize + 1;
    }
    printer.Print(from, now);
    if (s->failure() == ClientStatus::kOk) last = now;
  }
  return kExitOk;
}

}  // namespace orvik
