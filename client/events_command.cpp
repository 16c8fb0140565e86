// events [--follow]: the event ring as sentences. Following polls the
// event counter; the registry's change query tells when the drives were
// renumbered, so their names are read again.
#include <algorithm>
#include <map>
#include <optional>

#include "client/array_snapshot.h"
#include "client/commands.h"
#include "client/event_text.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "handlers/function_codes.h"

namespace orvik {
namespace {

class SessionDriveNamer final : public DriveNamer {
 public:
  explicit SessionDriveNamer(ConsoleSession& s) : s_(s) {}

  bool Refresh() {
    addressTexts_.clear();
    return ReadDrives(s_, drives_);
  }

  std::string ByNumber(uint8_t number, uint8_t address) override {
    for (const DriveView& d : drives_)
      if (d.number == number) return Name(d);
    std::string name = "Drive#" + std::to_string(number);
    const std::string position = address == kNoDriveAddress ? "" : AddressText(address);
    return position.empty() ? name : name + " (" + position + ")";
  }

  std::string ByAddress(uint8_t address) override {
    if (address == kNoDriveAddress) return "no drive";
    for (const DriveView& d : drives_)
      if (d.address == address) return Name(d);
    const std::string position = AddressText(address);
    return position.empty() ? "drive address " + std::to_string(address)
                            : "the drive at " + position;
  }

 private:
  static constexpr uint8_t kNoDriveAddress = 0xFF;

  static std::string Name(const DriveView& d) {
    return d.position.empty() ? d.name : d.name + " (" + d.position + ")";
  }
  std::string AddressText(uint8_t address) {
    auto it = addressTexts_.find(address);
    if (it == addressTexts_.end())
      it = addressTexts_.emplace(address, s_.Text(GET_POSITION_TEXT, {address})).first;
    return it->second;
  }

  ConsoleSession& s_;
  std::vector<DriveView> drives_;
  std::map<uint8_t, std::string> addressTexts_;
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
  ConsoleSession& s;
  SessionDriveNamer& names;
  bool lines;  // JSON: one object per line instead of one document

  // Events first..last; those the ring no longer holds are skipped.
  Json Print(uint32_t first, uint32_t last) {
    Json events = Json::array();
    for (uint32_t n = first; n >= 1 && n <= last; ++n) {
      Answer a = s.Ask(GET_EVENT, {int32_t(n)});
      if (!a.ok() || a.data.size() < kOperationEventSize) continue;
      const OperationEvent e = DecodeOperationEvent(
          std::span<const uint8_t, kOperationEventSize>(a.data.data(), kOperationEventSize));
      const std::string text = EventSentence(e, names);
      if (!ctx.options.json) {
        ctx.out << "#" << n << "  " << TimeText(time_t(e.time), ctx.options.utc) << "  " << text
                << "\n";
      } else if (lines) {
        ctx.out << JsonText(EventJson(n, e, text, ctx.options.utc), -1) << "\n";
      } else {
        events.push_back(EventJson(n, e, text, ctx.options.utc));
      }
    }
    ctx.out.flush();
    return events;
  }
};

bool ParseInterval(const std::string& text, std::chrono::milliseconds& out) {
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600)) return false;
  out = std::chrono::milliseconds(int64_t(seconds * 1000));
  return true;
}

}  // namespace

int RunEvents(CommandContext& ctx, CommandArgs args) {
  bool follow = false;
  std::chrono::milliseconds interval(1000);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--follow" || args[i] == "-f") {
      follow = true;
    } else if (args[i] == "--interval" && i + 1 < args.size()) {
      if (!ParseInterval(args[++i], interval))
        return ctx.Fail(kExitUsage, "--interval takes seconds from 0.1 to 3600");
    } else {
      return ctx.Fail(kExitUsage,
                      "events takes [--follow] [--interval SECONDS], not \"" + args[i] + "\"");
    }
  }
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  SessionDriveNamer names(*s);
  names.Refresh();
  // The query marks this console up to date; later answers report changes.
  s->ConfigurationChanged();
  const uint32_t ringSize = uint32_t(std::max(1, s->Word(GET_EVENT_RING_SIZE).value_or(32)));
  std::optional<int32_t> counter = s->Word(GET_EVENT_COUNTER);
  if (!counter)
    return s->failure() != ClientStatus::kOk
               ? ctx.LostDaemon()
               : ctx.Fail(kExitRefused, "the daemon did not give its event counter");
  uint32_t last = uint32_t(*counter);
  const uint32_t first = last >= ringSize ? last - ringSize + 1 : 1;
  EventPrinter printer{ctx, *s, names, follow};
  Json events = printer.Print(first, last);
  if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
  if (ctx.options.json && !follow)
    ctx.out << JsonText(Json{{"eventCounter", last}, {"ringSize", ringSize}, {"events", events}})
            << "\n";
  else if (!ctx.options.json && last == 0 && !follow)
    ctx.out << "No events since the daemon started.\n";
  if (!follow) return kExitOk;

  while (ctx.sleeper.Sleep(interval)) {
    if (s->ConfigurationChanged().value_or(false)) names.Refresh();
    counter = s->Word(GET_EVENT_COUNTER);
    if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
    if (!counter || uint32_t(*counter) == last) continue;
    const uint32_t now = uint32_t(*counter);
    uint32_t from = last + 1;
    if (now < last) from = now >= ringSize ? now - ringSize + 1 : 1;  // the counter wrapped
    if (now - from + 1 > ringSize) {
      const uint32_t lost = now - ringSize + 1 - from;
      if (!ctx.options.json)
        ctx.out << "(" << lost << (lost == 1 ? " event was" : " events were")
                << " overwritten before they could be read)\n";
      from = now - ringSize + 1;
    }
    printer.Print(from, now);
    if (s->failure() != ClientStatus::kOk) return ctx.LostDaemon();
    last = now;
  }
  return kExitOk;
}

}  // namespace orvik
