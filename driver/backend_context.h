// What a backend is given at construction. Everything here outlives the
// backend; the services are filled in before the backend's Connected().
#pragma once

#include <cstdint>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_handle.h"
#include "driver/driver_info_slot.h"
#include "driver/driver_services.h"
#include "driver/shared/driver_link.h"
#include "driver/shared/event_log_collector.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

// The starts a backend makes on its own (the poll cycle's automatic
// rebuild and check), with the flag effects a client's start has.
class OperationStarter {
 public:
  virtual ~OperationStarter() = default;
  // origin 1: started automatically, 0: by a client.
  virtual int StartRebuild(LogicalDriveRecord& ld, uint8_t origin) = 0;
  virtual int StartConsistencyCheck(LogicalDriveRecord& ld) = 0;
};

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
  OperationStarter& starter;
};

}  // namespace orvik
