// The settings file's side effects, carried out through the driver facade
// and the activity log: what the daemon hands its SettingsStore.
#pragma once

#include <algorithm>

#include "driver/driver_facade.h"
#include "log/activity_log.h"
#include "settings/settings_hooks.h"

namespace orvik {

class FacadeSettingsHooks final : public SettingsHooks {
 public:
  // `activityLog` may be null (nothing is resized then).
  FacadeSettingsHooks(DriverFacade& facade, ActivityLog* activityLog)
      : facade_(facade), activityLog_(activityLog) {}

  int SetDriverOptions(const OptionsRecord& record) override {
    return facade_.SetDriverOptions(record).code();
  }
  bool SetSmartEnabled(bool on) override { return facade_.SetSmartEnabled(on); }
  int ResizeActivityLog(int32_t kib) override {
    return activityLog_ ? activityLog_->ResizeActivityLog(kib) : -1;
  }
  int ReadControllerSettings(ControllerSettingsBlock& block) override {
    ControllerSettings settings{};
    if (!facade_.ReadControllerSettings(&settings).ok()) return -1;
    std::copy(settings.begin(), settings.end(), block.begin());
    return 0;
  }

 private:
  DriverFacade& facade_;
  ActivityLog* activityLog_;
};

}  // namespace orvik
