// settings [get | set NAME=VALUE... | reset]: the daemon's settings record
// by field name. A set reads the record, changes the named fields, sends
// the whole record back and reads it again, so anything the daemon chose
// differently, or changed besides, is said rather than shown as if the
// user had set it.
#include "client/commands.h"
#include "client/confirmation.h"
#include "client/json_document.h"
#include "client/settings_fields.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "log/event_ring.h"
#include "protocol/function_codes.h"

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

// What a form needs to offer a field with the console's own limits.
Json FieldJson(const SettingsField& f) {
  const bool boolean = f.minimum == kSettingsBoolean;
  return {{"name", f.name},
          {"meaning", f.meaning},
          {"settable", f.settable},
          {"boolean", boolean},
          {"minimum", boolean ? 0 : f.minimum},
          {"maximum", f.maximum}};
}

bool Shown(const CommandContext& ctx, const SettingsField& f) {
  return !f.reserved || ctx.options.all;
}

void Show(CommandContext& ctx, const OptionsRecord& r, const std::vector<std::string>& notes) {
  if (ctx.options.json) {
    Json j = Json::object();
    Json fields = Json::array();
    for (const SettingsField& f : SettingsFields())
      if (Shown(ctx, f)) {
        j[f.name] = f.get(r);
        fields.push_back(FieldJson(f));
      }
    if (!notes.empty()) j["notes"] = notes;
    j["fields"] = fields;
    ctx.PrintDocument(j, kExitOk);
    return;
  }
  for (const std::string& n : notes) ctx.out << n << "\n";
  TextTable table;
  table.Add({"NAME", "VALUE", "MEANING"});
  for (const SettingsField& f : SettingsFields())
    if (Shown(ctx, f)) table.Add({f.name, std::to_string(f.get(r)), f.meaning});
  ctx.out << table.Render();
}

bool Assigned(const std::vector<std::string>& assignments, const SettingsField& f) {
  for (const std::string& a : assignments)
    if (a.starts_with(std::string(f.name) + "=")) return true;
  return false;
}

// Why the daemon changes a field nobody asked it to change: its rule.
std::string ChangeReason(const std::string& field) {
  if (field == "controllerSettingCopy")
    return "the daemon sets it to 50 whenever settings are changed, and copies the controller's "
           "own value at its start";
  if (field == "correctMismatches")
    return "the daemon takes it from the controller's settings at its start";
  return "another client or the daemon's start changed it meanwhile";
}

// What the daemon stored that the user did not ask for.
// everything: a reset asks for every field (its default).
std::vector<std::string> Differences(const std::vector<std::string>& assignments, bool everything,
                                     const OptionsRecord& before, const OptionsRecord& wanted,
                                     const OptionsRecord& stored) {
  std::vector<std::string> notes;
  for (const SettingsField& f : SettingsFields()) {
    const int64_t now = f.get(stored);
    if (everything || Assigned(assignments, f)) {
      if (now != f.get(wanted))
        notes.push_back(std::string("The daemon keeps ") + f.name + " at " + std::to_string(now) +
                        ", not " + std::to_string(f.get(wanted)) + ".");
    } else if (now != f.get(before)) {
      notes.push_back(std::string("The daemon also changed ") + f.name + " from " +
                      std::to_string(f.get(before)) + " to " + std::to_string(now) + " (" +
                      ChangeReason(f.name) + ").");
    }
  }
  return notes;
}

int Saved(CommandContext& ctx, const Answer& a, const char* what) {
  if (!a.delivered()) return ctx.LostDaemon();
  if (!a.ok())
    return ctx.Fail(kExitRefused,
                    std::string("the daemon could not save its settings file; it uses the ") +
                        what + " until it stops");
  if (!ctx.options.json) ctx.out << "Settings saved.\n";
  return kExitOk;
}

// The daemon saves and applies a record the driver refused, and tells so
// only through an event: look at the events the save posted.
bool DriverRefusedSince(ConsoleSession& s, std::optional<int32_t> counterBefore) {
  std::optional<int32_t> counter = s.Word(GET_EVENT_COUNTER);
  if (!counterBefore || !counter) return false;
  for (int32_t n = *counterBefore + 1; n <= *counter; ++n) {
    Answer a = s.Ask(GET_EVENT, {n});
    if (!a.ok() || a.data.size() < kOperationEventSize) continue;
    const OperationEvent e = DecodeOperationEvent(
        std::span<const uint8_t, kOperationEventSize>(a.data.data(), kOperationEventSize));
    if (e.type() == EVENT_SETTINGS && e.b(1) == 1) return true;
  }
  return false;
}

}  // namespace

int RunSettings(CommandContext& ctx) {
  const std::string verb = ctx.options.verb.empty() ? "get" : ctx.options.verb;
  const std::vector<std::string>& assignments = ctx.options.arguments;

  // Every assignment is checked before anything is sent.
  OptionsRecord probe;
  SetDefaultSettings(probe);
  for (const std::string& a : assignments) {
    std::string error;
    if (!ApplySetting(a, probe, error)) return ctx.Fail(kExitUsage, error);
  }

  ConsoleSession* s = ctx.Session();
  if (!s) return kExitUnreachable;
  OptionsRecord before;
  int status = kExitOk;
  if (!ReadRecord(ctx, *s, before, status)) return status;
  if (verb == "get") {
    Show(ctx, before, {});
    return kExitOk;
  }
  OptionsRecord wanted = before;
  Answer answer;
  const std::optional<int32_t> counterBefore = s->Word(GET_EVENT_COUNTER);
  if (verb == "reset") {
    if (!Confirmed(ctx, "Every setting goes back to its default, for good")) return kExitRefused;
    SetDefaultSettings(wanted);
    answer = s->Ask(RESET_SETTINGS);
  } else {
    for (const std::string& a : assignments) {
      std::string error;
      ApplySetting(a, wanted, error);
    }
    answer = s->AskData(SET_SETTINGS, EncodeOptionsRecord(wanted));
  }
  status = Saved(ctx, answer, verb == "reset" ? "defaults" : "new values");
  if (status != kExitOk) return status;
  OptionsRecord stored;
  if (!ReadRecord(ctx, *s, stored, status)) return status;
  std::vector<std::string> notes =
      Differences(assignments, verb == "reset", before, wanted, stored);
  if (DriverRefusedSince(*s, counterBefore))
    notes.push_back("The driver refused the settings; they are saved and in force.");
  Show(ctx, stored, notes);
  return kExitOk;
}

}  // namespace orvik
