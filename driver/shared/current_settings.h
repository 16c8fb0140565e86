// The settings the driver works with: the store's, or the defaults where a
// backend runs without one (detection, tools).
#pragma once

#include "settings/options_record.h"
#include "settings/settings_store.h"

namespace orvik {

inline OptionsRecord CurrentOrDefaultSettings(const SettingsStore* settings) {
  if (settings) return settings->Current();
  OptionsRecord defaults;
  SetDefaultSettings(defaults);
  return defaults;
}

}  // namespace orvik
