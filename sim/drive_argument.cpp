/*
 * Turns the name a person types for a slot into a position code. The text is parsed into a kind
 * and a value, and a controller prefix, if given, is checked. Port and position names are then
 * compared with the slot labels, serials with the drives present, and a bare number is taken as
 * the code itself. The labels matched and those listed in a refusal come from the same function,
 * so they agree.
 */
#include "sim/drive_argument.h"

#include <strings.h>

#include "log/operation_events.h"
#include "protocol/display_texts.h"
#include "protocol/drive_name.h"

namespace orvik::sim {
namespace {

std::string Labels(const World& world) {
  std::string out;
  for (int p = 0; p < kPositions; ++p) out += (p ? ", \"" : "\"") + PositionLabel(world, p) + "\"";
  return out;
}

}  // namespace

// The number shown need not be the position code: in the default scenario code 1 is "PORT # 2" and
// code 2 is "PORT # 1".
std::string PositionLabel(const World& world, int position) {
  const uint32_t bus = uint32_t(world.BusType(0));
  return DriveAddressText(bus, int32_t(ToClientDriveCode(bus, uint32_t(position))));
}

// `position` is written only on success.
bool ResolveDriveArgument(const World& world, int controller, const std::string& text,
                          int& position, std::string& error) {
  constexpr std::string_view kBare = "a position code 0 to 3";
  DriveName name;
  if (!ParseDriveName(text, name, error, kBare)) return false;
  if (name.controller && *name.controller != controller) {
    error = "\"" + text + "\" names controller " + std::to_string(*name.controller) + ", not " +
            std::to_string(controller);
    return false;
  }
  // Both sides go through LabelMatchKey, so spelling variants meet in one form. "port:2" arrives
  // here as "PORT # 2".
  auto labelled = [&](const std::string& label) {
    for (int p = 0; p < kPositions; ++p)
      if (LabelMatchKey(PositionLabel(world, p)) == LabelMatchKey(label)) {
        position = p;
        return true;
      }
    error = "\"" + text + "\": controller " + std::to_string(controller) +
            " has no position of that name; its positions are " + Labels(world);
    return false;
  };
  switch (name.kind) {
    case DriveName::Kind::kPort:
      return labelled("PORT # " + std::to_string(name.number));
    case DriveName::Kind::kPosition:
      return labelled(name.text);
    case DriveName::Kind::kSerial: {
      // A controller number past the list, or a negative one (which becomes a huge size_t), gives
      // nullptr; the loop is then skipped and the serial refused.
      const SimController* ctl = size_t(controller) < world.controllers().size()
                                     ? &world.controllers()[size_t(controller)]
                                     : nullptr;
      for (int p = 0; ctl && p < kPositions; ++p) {
        const std::optional<SimDrive>& d = ctl->drives[size_t(p)];
        if (d && strcasecmp(d->serial.c_str(), name.text.c_str()) == 0) {
          position = p;
          return true;
        }
      }
      error =
          "\"" + text + "\": no drive with that serial on controller " + std::to_string(controller);
      return false;
    }
    case DriveName::Kind::kNumber:
      break;
  }
  if (name.number < kPositions) {
    position = name.number;
    return true;
  }
  error = NoDriveNameRefusal(text, kBare);
  return false;
}

}  // namespace orvik::sim
