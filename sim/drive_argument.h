// A drive argument of `orvik-sim ctl`: a position code 0 to 3, or the
// console's names for a slot, so one name works everywhere a person types
// one: port:N ("PORT # N"), pos:TEXT ("Primary Master"; any case, '-' or
// '_' for blanks), serial:TEXT (any case), each optionally after
// controller:C/ (which must then be the command's controller).
#pragma once

#include <string>

#include "sim/world.h"

namespace orvik::sim {

// The words the daemon shows for position code `position`: "PORT # 2",
// "Primary Master" (it names every controller's slots by the first
// controller's bus type).
std::string PositionLabel(const World& world, int position);

// The position code `text` names on controller `controller`; false with a
// sentence in `error` (for an unknown label: the labels there are).
bool ResolveDriveArgument(const World& world, int controller, const std::string& text,
                          int& position, std::string& error);

}  // namespace orvik::sim
