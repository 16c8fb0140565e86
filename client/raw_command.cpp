// raw CODE [P1 [P2]] [--data HEX]: any function code with parameter words
// and data bytes of the caller's choosing; the reply as status, text, word
// and hex. Codes that change something are confirmed first. Words may be
// hex (0x...): they are bit patterns here, not drive numbers.
#include <cctype>

#include "client/commands.h"
#include "client/confirmation.h"
#include "client/json_document.h"
#include "client/status_view.h"
#include "client/text_format.h"

namespace orvik {
namespace {

// A reply that is one NUL-terminated line of printable text.
bool LooksLikeText(const Bytes& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (!std::isprint(data[i]) && data[i] != '\t' && data[i] != '\n') return false;
  return true;
}

std::string HexDump(const Bytes& data) {
  std::string out;
  for (size_t off = 0; off < data.size(); off += 16) {
    char head[32];
    std::snprintf(head, sizeof head, "  %04zx ", off);
    out += head;
    const size_t n = std::min<size_t>(16, data.size() - off);
    for (size_t i = 0; i < n; ++i)
      out += " " + HexBytes(std::span<const uint8_t>(&data[off + i], 1));
    out += "\n";
  }
  return out;
}

// The codes that change something: drive and operation commands, settings,
// records, configuration writes, the raw driver pass-through, the test
// alert and the registry's own. Every other code only reads.
bool ChangesSomething(int32_t code) {
  static constexpr int32_t kChanging[] = {10,  11,  150, 151, 152, 153, 162, 163,  165,  166, 221,
                                          223, 225, 227, 229, 231, 233, 235, 237,  239,  253, 322,
                                          323, 324, 325, 327, 328, 329, 332, 334,  336,  339, 340,
                                          343, 401, 502, 503, 603, 604, 802, 1006, 1007, 1023};
  for (int32_t c : kChanging)
    if (c == code) return true;
  return false;
}

}  // namespace

int RunRaw(CommandContext& ctx) {
  static const std::string kUsage = "raw takes CODE [P1 [P2]] [--data HEX]";
  const std::vector<std::string>& args = ctx.options.arguments;
  int32_t code = 0;
  if (args.empty() || !ParseWord(args[0], code))
    return ctx.Fail(kExitUsage, kUsage + (args.empty() ? "" : ", not \"" + args[0] + "\""));
  std::vector<int32_t> words;
  for (size_t i = 1; i < args.size(); ++i) {
    int32_t w = 0;
    if (!ParseWord(args[i], w)) return ctx.Fail(kExitUsage, kUsage + ", not \"" + args[i] + "\"");
    words.push_back(w);
  }
  Bytes extra;
  if (!ParseHex(ctx.options.data, extra))
    return ctx.Fail(kExitUsage,
                    "--data takes pairs of hex digits, not \"" + ctx.options.data + "\"");
  Bytes data(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) StoreU32(data.data() + 4 * i, uint32_t(words[i]));
  data.insert(data.end(), extra.begin(), extra.end());
  if (data.size() > 2048)
    return ctx.Fail(kExitUsage, "a request carries at most 2048 data bytes, not " +
                                    std::to_string(data.size()));

  if (ChangesSomething(code) &&
      !Confirmed(ctx, "Function code " + std::to_string(code) +
                          " commands the controller or changes the daemon's settings or records, "
                          "unchecked"))
    return kExitRefused;
  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  Answer a = s->AskData(code, data);
  if (!a.delivered()) return ctx.LostDaemon();
  const bool text = LooksLikeText(a.data);
  if (ctx.options.json) {
    ctx.PrintDocument(
        Json{{"code", code},
             {"status", a.status},
             {"length", a.data.size()},
             {"text", text ? Json(a.Text()) : Json(nullptr)},
             {"word", a.data.size() == 4 ? Json(int32_t(LoadU32(a.data.data()))) : Json(nullptr)},
             {"hex", HexBytes(a.data)}},
        a.status == 0 ? kExitOk : kExitRefused);
  } else {
    ctx.out << "status " << a.status << (a.status == 0 ? " (success)" : " (failure)") << ", "
            << a.data.size() << (a.data.size() == 1 ? " byte" : " bytes") << "\n";
    if (text) ctx.out << "text \"" << a.Text() << "\"\n";
    if (a.data.size() == 4) {
      const uint32_t w = LoadU32(a.data.data());
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", w);
      ctx.out << "word " << int32_t(w) << " (" << hex << ")\n";
    }
    ctx.out << HexDump(a.data);
  }
  return a.status == 0 ? kExitOk : kExitRefused;
}

}  // namespace orvik
