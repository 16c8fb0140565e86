#include "handlers/driver_ops.h"

#include "handlers/controller_settings_fields.h"

namespace orvik {

bool BadBlockLogsSupported(DriverFacade& facade) { return facade.capabilities().badBlockLogs; }

std::optional<ControllerSettings> ReadSettingsOfController(DriverFacade& facade,
                                                           const ControllerRecord& controller) {
  ControllerSettings block{};
  if (!facade.ReadControllerSettings(&block).ok()) return std::nullopt;
  if (controller.number != 0) return std::nullopt;
  return block;
}

int32_t FastInitializationSetting(DriverFacade& facade) {
  ControllerSettings block{};
  if (!facade.ReadControllerSettings(&block).ok()) return -1;
  return int32_t(GetSettingsField(block, kSettingFastInit));
}

}  // namespace orvik
