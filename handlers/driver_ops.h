// Driver facts the requests need beyond a single facade operation.
#pragma once

#include <cstdint>
#include <optional>

#include "database/config_database.h"
#include "driver/driver_facade.h"

namespace orvik {

// The controller keeps bad-block (SBBM) logs, as the driver's feature reply
// said at database build.
bool BadBlockLogsSupported(DriverFacade& facade);

// The settings block as the settings requests see it: read from the driver
// first, then offered only for controller 0 (the only one with settings).
// None when the read fails or the controller is another one.
std::optional<ControllerSettings> ReadSettingsOfController(DriverFacade& facade,
                                                           const ControllerRecord& controller);

// The fast-initialization bit of the settings block (byte 3 bit 5), or -1
// when the block cannot be read.
int32_t FastInitializationSetting(DriverFacade& facade);

}  // namespace orvik
