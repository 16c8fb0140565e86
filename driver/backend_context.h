// What a backend is given at construction. Everything here outlives the
// backend; the services are filled in before the backend's Connected().
#pragma once

#include <cstdint>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_handle.h"
#include "driver/driver_info_slot.h"
#include "driver/driver_services.h"
#include "driver/operation_tuning.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

// Made by the facade from driver/shared/.
class DriverLink;
class EventLogCollector;

struct BackendContext {
  Env& env;
  MessageLog& log;
  DaemonFlags& flags;
  // Read only: the facade stores the descriptor Detect and Reopen hand over.
  const DriverHandle& handle;
  // Every command's outcome is counted here.
  DriverLink& link;
  const DriverServices& services;
  const DriverInfoSlot& driverInfo;
  EventLogCollector& eventLogCollector;
  // How the background operations pace themselves.
  const OperationTuning& tuning;
};

}  // namespace orvik
