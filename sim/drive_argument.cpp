#include "sim/drive_argument.h"

#include <strings.h>

#include <charconv>

#include "log/operation_events.h"
#include "protocol/display_texts.h"

namespace orvik::sim {
namespace {

bool Number(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

std::string Labels(const World& world) {
  std::string out;
  for (int p = 0; p < kPositions; ++p) out += (p ? ", \"" : "\"") + PositionLabel(world, p) + "\"";
  return out;
}

}  // namespace

std::string PositionLabel(const World& world, int position) {
  const uint32_t bus = uint32_t(world.BusType(0));
  return DriveAddressText(bus, int32_t(ToClientDriveCode(bus, uint32_t(position))));
}

bool ResolveDriveArgument(const World& world, int controller, const std::string& text,
                          int& position, std::string& error) {
  std::string name = text;
  if (name.starts_with("controller:")) {
    const size_t slash = name.find('/');
    int c = -1;
    if (slash == std::string::npos || !Number(name.substr(11, slash - 11), c)) {
      error = "\"" + text + "\": controller:C/ takes a controller number, then a drive";
      return false;
    }
    if (c != controller) {
      error = "\"" + text + "\" names controller " + std::to_string(c) + ", not " +
              std::to_string(controller);
      return false;
    }
    name = name.substr(slash + 1);
  }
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
  if (name.starts_with("port:")) {
    int n = 0;
    if (!Number(name.substr(5), n)) {
      error = "\"" + text + "\": port: takes the N of \"PORT # N\"";
      return false;
    }
    return labelled("PORT # " + std::to_string(n));
  }
  if (name.starts_with("pos:")) return labelled(name.substr(4));
  if (name.starts_with("serial:")) {
    const std::string wanted = name.substr(7);
    const SimController* ctl = size_t(controller) < world.controllers().size()
                                   ? &world.controllers()[size_t(controller)]
                                   : nullptr;
    for (int p = 0; ctl && !wanted.empty() && p < kPositions; ++p) {
      const std::optional<SimDrive>& d = ctl->drives[size_t(p)];
      if (d && strcasecmp(d->serial.c_str(), wanted.c_str()) == 0) {
        position = p;
        return true;
      }
    }
    error =
        "\"" + text + "\": no drive with that serial on controller " + std::to_string(controller);
    return false;
  }
  if (Number(name, position) && position < kPositions) return true;
  error = "position must be a position code 0 to 3, port:N, pos:TEXT or serial:TEXT";
  return false;
}

}  // namespace orvik::sim
