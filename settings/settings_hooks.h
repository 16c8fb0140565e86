// What saving and loading the settings do to the rest of the daemon. The
// daemon wires these to the driver facade and the activity log; tests
// record the calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/options_record.h"

namespace orvik {

inline constexpr size_t kControllerSettingsBlockSize = 1024;
using ControllerSettingsBlock = std::array<uint8_t, kControllerSettingsBlockSize>;

class SettingsHooks {
 public:
  virtual ~SettingsHooks() = default;
  // Passes the settings to the driver; 0 or -1.
  virtual int SetDriverOptions(const OptionsRecord& record) = 0;
  // Switches SMART monitoring of the drives; true when that was a change.
  virtual bool SetSmartEnabled(bool on) = 0;
  // Re-creates the activity log at the new size in KiB.
  virtual int ResizeActivityLog(int32_t kib) = 0;
  // Reads the controller's settings block; 0 or -1.
  virtual int ReadControllerSettings(ControllerSettingsBlock& block) = 0;
};

}  // namespace orvik
