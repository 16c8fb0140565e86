/*
 * Runs the text commands that inspect or change the simulated world. RunControlCommand finds the
 * first word in kCommands, checks how many words follow and calls the matching function, which
 * parses them and hands the values to the world. Because of that count check the functions index
 * their required arguments without testing the length; args[0] is the name, so operands start at
 * args[1]. Each function parses all its operands before it changes the world, so a bad one leaves
 * no half-done command.
 */
#include "sim/control_commands.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "protocol/display_texts.h"
#include "sim/drive_argument.h"
#include "sim/hex.h"
#include "sim/state_dump.h"

namespace orvik::sim {
namespace {

using Args = std::vector<std::string>;

// Whole decimal numbers only: "12x" or "" are no number.
template <typename T>
bool ParseNumber(const std::string& text, T lo, T hi, T& out) {
  // from_chars skips no spaces and takes no plus sign, and a minus only for signed types. It
  // reports overflow through ec, and end must reach the end of the text, which rules out "12x". On
  // failure out keeps its old value, so callers' defaults survive.
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

ControlResult Ok(std::string text = "") { return {true, std::move(text)}; }
ControlResult Bad(std::string message) { return {false, std::move(message)}; }
ControlResult From(const Status& s) { return s.ok() ? Ok() : Bad(s.message()); }

// Controller and position from args[1] and args[2].
bool Where(const World& w, const Args& a, int& c, int& p, ControlResult& error) {
  // Fills error only when it returns false, so callers return e at once in that case and ignore it
  // otherwise.
  if (!ParseNumber(a[1], 0, 3, c)) {
    error = Bad("controller must be a number 0 to 3");
    return false;
  }
  std::string why;
  if (!ResolveDriveArgument(w, c, a[2], p, why)) {
    error = Bad(why);
    return false;
  }
  return true;
}

ControlResult Dump(World& w, const Args&) { return Ok(DumpState(w)); }

// "0 1 controller 0 PORT # 2 (serial S)": the position code, then the
// name a person reads.
ControlResult Drive(World& w, const Args& a) {
  int c, p;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  // An empty position isn't an error here: the name is printed with an empty serial.
  const SimDrive* d = w.drive(c, p);
  return Ok(std::to_string(c) + " " + std::to_string(p) + " " +
            StableDriveNameWithSerial(c, PositionLabel(w, p), d ? d->serial : "") + "\n");
}

ControlResult DriveState(World& w, const Args& a) {
  int c, p;
  uint32_t state;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  if (!ParseNumber(a[3], 0u, 255u, state)) return Bad("state must be a number 0 to 255");
  return From(w.SetDriveState(c, p, state));
}

ControlResult RemoveDrive(World& w, const Args& a) {
  int c, p;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  return From(w.RemoveDrive(c, p));
}

ControlResult InsertDrive(World& w, const Args& a) {
  int c, p;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  // 0 means that no --size-kib was given; the option itself accepts 1 and up, so the two can't be
  // confused.
  uint64_t size = 0;
  uint32_t state = kDriveReady;
  // Options come in pairs after C and P. A name without its value is caught here, since the
  // table's bounds allow an odd count, and if an option is repeated the last one wins.
  for (size_t i = 3; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Bad(a[i] + " needs a value");
    if (a[i] == "--size-kib") {
      if (!ParseNumber(a[i + 1], uint64_t(1), uint64_t(0x7FFFFFFF), size))
        return Bad("--size-kib must be 1 to 2147483647");
    } else if (a[i] == "--state") {
      if (!ParseNumber(a[i + 1], 0u, 255u, state)) return Bad("--state must be 0 to 255");
    } else {
      return Bad("unknown option " + a[i]);
    }
  }
  return From(w.InsertDrive(c, p, size, state));
}

ControlResult MediaErrors(World& w, const Args& a) {
  int c, p;
  uint32_t count;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  if (!ParseNumber(a[3], 0u, 65535u, count)) return Bad("count must be 0 to 65535");
  return From(w.SetMediaErrors(c, p, count));
}

ControlResult Smart(World& w, const Args& a) {
  int c, p;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  if (a[3] != "ok" && a[3] != "threshold") return Bad("SMART answer must be ok or threshold");
  return From(w.SetSmart(c, p, a[3] == "threshold"));
}

ControlResult BadBlocks(World& w, const Args& a) {
  int c, p;
  ControlResult e;
  if (!Where(w, a, c, p, e)) return e;
  // Collected in full before the world is touched, so one bad number leaves the drive unchanged.
  // With no sectors given, an empty list is passed on.
  std::vector<uint32_t> sectors;
  for (size_t i = 3; i < a.size(); ++i) {
    uint32_t s;
    if (!ParseNumber(a[i], 0u, 0xFFFFFFFFu, s))
      return Bad("sector numbers must be 0 to 4294967295");
    sectors.push_back(s);
  }
  return From(w.SetBadBlocks(c, p, std::move(sectors)));
}

ControlResult ControllerEvent(World& w, const Args& a) {
  int c;
  if (!ParseNumber(a[1], 0, 3, c)) return Bad("controller must be a number 0 to 3");
  auto bytes = FromHex(a[2]);
  // The length test must come before the copy, which would otherwise overrun the 16-byte array.
  if (!bytes || bytes->size() != 16) return Bad("an event entry is 32 hexadecimal digits");
  std::array<uint8_t, 16> entry;
  std::copy(bytes->begin(), bytes->end(), entry.begin());
  return From(w.AppendEvent(c, entry));
}

ControlResult FailRequests(World& w, const Args& a) {
  uint32_t code, count;
  // Decimal only, so a request code usually written in hexadecimal has to be converted first.
  if (!ParseNumber(a[1], 0u, 0xFFFFFFFFu, code)) return Bad("command code must be a number");
  if (!ParseNumber(a[2], 0u, 1000000u, count)) return Bad("count must be 0 to 1000000");
  w.InjectFailures(code, count);
  return Ok();
}

ControlResult Speed(World& w, const Args& a) {
  char* end = nullptr;
  double v = std::strtod(a[1].c_str(), &end);
  // strtod sets end to the start for an empty text, where *end is already '\0', so emptiness needs
  // its own test. It also reads "inf" and "nan", which isfinite turns away. Speed 0 is allowed and
  // makes operations stand still.
  if (a[1].empty() || *end != '\0' || !std::isfinite(v) || v < 0 || v > 1e12)
    return Bad("speed must be a number of blocks per second, 0 or more");
  w.SetSpeed(v);
  return Ok();
}

ControlResult Mismatches(World& w, const Args& a) {
  int c, n;
  uint32_t count;
  // The range test comes first, so the world is asked only for a number from 0 to 3, and the
  // pointer used below is known not to be null.
  if (!ParseNumber(a[1], 0, 3, c) || !w.controller(c)) return Bad("no such controller");
  // Also keeps the index into pendingMismatches at 7 or less.
  if (!ParseNumber(a[2], 0, 7, n)) return Bad("logical drive must be 0 to 7");
  if (!ParseNumber(a[3], 0u, 0xFFFFFFFFu, count)) return Bad("count must be a number");
  w.controller(c)->pendingMismatches[size_t(n)] = count;
  return Ok();
}

ControlResult DriverOperation(World& w, const Args& a) {
  int c, ld, source, target;
  if (!ParseNumber(a[1], 0, 3, c) || !w.controller(c)) return Bad("no such controller");
  if (!ParseNumber(a[2], 0, 7, ld)) return Bad("logical drive must be 0 to 7");
  if (a[3] != "rebuild" && a[3] != "check") return Bad("operation must be rebuild or check");
  if (!ParseNumber(a[4], 0, 3, source) || !ParseNumber(a[5], 0, 3, target))
    return Bad("source and target must be position codes 0 to 3");
  // Null when the driver personality has set no generation state; the command is then refused.
  GenerationState* g = w.generationState();
  if (!g) return Bad("this driver generation starts no operations of its own");
  // a[3] was checked above to be one of two words, so anything but "check" is a rebuild.
  StepKind kind = a[3] == "check" ? StepKind::kCheck : StepKind::kRebuild;
  return From(g->StartDriverOperation(w, c, ld, kind, source, target));
}

// usage serves both the command list and the message for a wrong count. run is a plain function
// pointer, so every command has the same signature, even one that ignores its arguments.
struct Command {
  const char* name;
  size_t minArgs, maxArgs;  // after the name
  const char* usage;
  ControlResult (*run)(World&, const Args&);
};

// C and P count too, so bad-blocks takes at most 1022 sectors.
constexpr size_t kMany = 1024;

// minArgs must cover the highest index a function reads unchecked: driver-operation reads a[5] and
// so needs 5. The 6 of insert-drive is C, P and two option pairs.
constexpr Command kCommands[] = {
    {"dump", 0, 0, "dump", Dump},
    {"drive", 2, 2, "drive C P", Drive},
    {"drive-state", 3, 3, "drive-state C P STATE", DriveState},
    {"remove-drive", 2, 2, "remove-drive C P", RemoveDrive},
    {"insert-drive", 2, 6, "insert-drive C P [--size-kib N] [--state S]", InsertDrive},
    {"media-errors", 3, 3, "media-errors C P COUNT", MediaErrors},
    {"smart", 3, 3, "smart C P ok|threshold", Smart},
    {"bad-blocks", 2, kMany, "bad-blocks C P SECTOR...", BadBlocks},
    {"controller-event", 2, 2, "controller-event C HEX32", ControllerEvent},
    {"fail-requests", 2, 2, "fail-requests CODE COUNT", FailRequests},
    {"speed", 1, 1, "speed BLOCKS_PER_SECOND", Speed},
    {"mismatches", 3, 3, "mismatches C LD COUNT", Mismatches},
    {"driver-operation", 5, 5, "driver-operation C LD rebuild|check SOURCE TARGET",
     DriverOperation},
};

}  // namespace

// Built from the table, so a new row appears in the help by itself.
std::string ControlUsage() {
  std::string out;
  for (const Command& c : kCommands) out += std::string("  ") + c.usage + "\n";
  return out;
}

ControlResult RunControlCommand(World& world, const std::vector<std::string>& args) {
  if (args.empty()) return Bad("no control command; commands:\n" + ControlUsage());
  for (const Command& c : kCommands) {
    if (args[0] != c.name) continue;
    // The name isn't counted: "speed 100" has n = 1.
    size_t n = args.size() - 1;
    if (n < c.minArgs || n > c.maxArgs) return Bad(std::string("usage: ") + c.usage);
    return c.run(world, args);
  }
  return Bad("unknown control command " + args[0] + "; commands:\n" + ControlUsage());
}

}  // namespace orvik::sim
