/*
 * Builds the handler groups on one shared context and registers them with the dispatcher, which is
 * given pointers to the members, not copies.
 */
#include "handlers/handler_groups.h"

namespace orvik {

// `index` forwards to the first three groups and takes references to them, so they are declared,
// and thus constructed, before it.
HandlerGroups::HandlerGroups(HandlerContext& ctx)
    : logicalDrives(ctx),
      physicalDrives(ctx),
      controllers(ctx),
      activityLog(ctx),
      settingsSystem(ctx),
      controllerEvents(ctx),
      index(ctx, ForwardTargets{logicalDrives, physicalDrives, controllers}),
      eventRing(ctx),
      health(ctx) {}

std::array<RequestGroup*, 9> HandlerGroups::InDispatchOrder() {
  return {&logicalDrives,    &physicalDrives, &controllers, &activityLog, &settingsSystem,
          &controllerEvents, &index,          &eventRing,   &health};
}

void HandlerGroups::AddTo(Dispatcher& dispatcher) {
  for (RequestGroup* group : InDispatchOrder()) dispatcher.AddGroup(*group);
}

}  // namespace orvik
