// settings [get | set NAME=VALUE... | reset]: the daemon's settings record
// by field name. A set reads the record, changes the named fields and
// sends the whole record back.
#include "client/commands.h"
#include "client/settings_fields.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "handlers/function_codes.h"

namespace orvik {
namespace {

// The record as the daemon holds it; false after printing why not.
bool ReadRecord(CommandContext& ctx, ConsoleSession& s, OptionsRecord& out, int& status) {
  Answer a = s.Ask(GET_SETTINGS);
  if (!a.delivered()) {
    status = ctx.LostDaemon();
    return false;
  }
  if (!a.ok() || a.data.size() < kOptionsRecordSize) {
    status = ctx.Fail(kExitRefused, "the daemon did not give its settings");
    return false;
  }
  out = DecodeOptionsRecord(a.data);
  return true;
}

void Show(CommandContext& ctx, const OptionsRecord& r) {
  if (ctx.options.json) {
    Json j = Json::object();
    for (const SettingsField& f : SettingsFields()) j[f.name] = f.get(r);
    ctx.out << JsonText(j) << "\n";
    return;
  }
  TextTable table;
  table.Add({"NAME", "VALUE", "MEANING"});
  for (const SettingsField& f : SettingsFields())
    table.Add({f.name, std::to_string(f.get(r)), f.meaning});
  ctx.out << table.Render();
}

int ShowStored(CommandContext& ctx, ConsoleSession& s) {
  OptionsRecord r;
  int status = kExitOk;
  if (!ReadRecord(ctx, s, r, status)) return status;
  Show(ctx, r);
  return kExitOk;
}

int Saved(CommandContext& ctx, ConsoleSession& s, const Answer& a, const char* what) {
  if (!a.delivered()) return ctx.LostDaemon();
  if (!a.ok())
    return ctx.Fail(kExitRefused,
                    std::string("the daemon could not save its settings file; it uses the ") +
                        what + " until it stops");
  if (!ctx.options.json) ctx.out << "Settings saved.\n";
  return ShowStored(ctx, s);
}

}  // namespace

int RunSettings(CommandContext& ctx, CommandArgs args) {
  const std::string verb = args.empty() ? "get" : args[0];
  if ((verb == "get" || verb == "reset") && args.size() > 1)
    return ctx.Fail(kExitUsage, "settings " + verb + " takes no further arguments");
  if (verb == "set" && args.size() < 2)
    return ctx.Fail(kExitUsage, "settings set takes NAME=VALUE...");
  if (verb != "get" && verb != "set" && verb != "reset")
    return ctx.Fail(kExitUsage, "settings takes get, set NAME=VALUE... or reset");

  // Every assignment is checked before anything is sent.
  OptionsRecord probe;
  SetDefaultSettings(probe);
  for (size_t i = 1; verb == "set" && i < args.size(); ++i) {
    std::string error;
    if (!ApplySetting(args[i], probe, error)) return ctx.Fail(kExitUsage, error);
  }

  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  if (verb == "get") return ShowStored(ctx, *s);
  if (verb == "reset") return Saved(ctx, *s, s->Ask(RESET_SETTINGS), "defaults");

  OptionsRecord r;
  int status = kExitOk;
  if (!ReadRecord(ctx, *s, r, status)) return status;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string error;
    ApplySetting(args[i], r, error);
  }
  const OptionsBytes bytes = EncodeOptionsRecord(r);
  return Saved(ctx, *s, s->AskData(SET_SETTINGS, bytes), "new values");
}

}  // namespace orvik
