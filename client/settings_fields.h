// The daemon's settings record (OptionsRecord) by field name, for
// `orvikctl settings`. Values are checked here against what the daemon
// keeps: a poll interval the daemon would throw away at its next start,
// for one, is refused before it is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/options_record.h"

namespace orvik {

// The minimum that marks a 0/1 field.
inline constexpr int64_t kSettingsBoolean = -1;

struct SettingsField {
  const char* name;
  const char* meaning;
  int64_t minimum;
  int64_t maximum;
  bool settable;  // false: the daemon sets it itself, or it is reserved
  bool reserved;  // passed through, means nothing to the daemon: shown with --all only
  int64_t (*get)(const OptionsRecord&);
  void (*set)(OptionsRecord&, int64_t);
};

std::span<const SettingsField> SettingsFields();
const SettingsField* FindSettingsField(std::string_view name);

// Applies "name=value" to `record`. Booleans take 0/1, on/off, true/false,
// yes/no. false with a sentence in `error` for an unknown or read-only
// name or a value out of range; the record is then unchanged.
bool ApplySetting(std::string_view assignment, OptionsRecord& record, std::string& error);

}  // namespace orvik
