// The nine handler groups of the management protocol, built on one
// context, in the order the dispatcher tries them.
//
// Every group runs on the main thread, called by the dispatcher while the
// caller holds the database lock for the whole request.
#pragma once

#include <array>

#include "handlers/activity_log_requests.h"
#include "handlers/controller_event_requests.h"
#include "handlers/controller_requests.h"
#include "handlers/daemon_health_requests.h"
#include "handlers/event_ring_requests.h"
#include "handlers/handler_context.h"
#include "handlers/index_requests.h"
#include "handlers/logical_drive_requests.h"
#include "handlers/physical_drive_requests.h"
#include "handlers/settings_system_requests.h"
#include "server/dispatcher.h"
#include "server/request_group.h"

namespace orvik {

class HandlerGroups {
 public:
  explicit HandlerGroups(HandlerContext& ctx);
  HandlerGroups(const HandlerGroups&) = delete;
  HandlerGroups& operator=(const HandlerGroups&) = delete;

  // Logical drives, physical drives, controllers, activity log, settings
  // and system, controller event log, index-based requests, event ring,
  // daemon health.
  std::array<RequestGroup*, 9> InDispatchOrder();
  // Adds the groups to the dispatcher in that order.
  void AddTo(Dispatcher& dispatcher);

  LogicalDriveRequests logicalDrives;
  PhysicalDriveRequests physicalDrives;
  ControllerRequests controllers;
  ActivityLogRequests activityLog;
  SettingsSystemRequests settingsSystem;
  ControllerEventRequests controllerEvents;
  IndexRequests index;
  EventRingRequests eventRing;
  DaemonHealthRequests health;
};

}  // namespace orvik
