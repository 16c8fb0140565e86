// For tests: the facade's drive poll, its findings into the caller's
// variables. Header-only.
#pragma once

#include <utility>
#include <vector>

#include "driver/driver_facade.h"

namespace orvik::test {

inline int PollDrives(DriverFacade& facade, std::vector<PhysicalDriveRecord*>* changed,
                      bool* refresh) {
  DrivePoll r = facade.PollPhysicalDriveStates();
  *changed = std::move(r.changed);
  *refresh = r.refresh;
  return !r.result.ok() ? -1 : (r.refresh ? 1 : 0);
}

}  // namespace orvik::test
