/*
 * Builds one JSON text from the world as it stands at the moment of the call. DumpState lists the
 * SCSI devices once and hands that list to the builder of each controller's object, which joins
 * stored fields with values worked out on the spot, such as a logical drive's state, activity and
 * disk path. Request counters and options are added around those objects, and the generation's own
 * state goes in last. Keys come out in the order they are added, because Json is the ordered
 * variant. No lock is taken here, so the world must not change during the call.
 */
#include "sim/state_dump.h"

#include <nlohmann/json.hpp>

#include "sim/hex.h"
#include "sim/scsi_listing.h"

namespace orvik::sim {
namespace {

using Json = nlohmann::ordered_json;

// The default branch names the optimal rebuild and also catches an unknown type, which is why the
// dump writes the raw type number beside this name.
const char* StepKindName(uint32_t type) {
  switch (type) {
    case command_wire::kStepRebuild:
      return "rebuild";
    case command_wire::kStepCheck:
      return "check";
    default:
      return "rebuildOptimal";
  }
}

Json ProgressJson(const mp133::ActivityProgress& p) {
  return Json{{"totalBlocks", p.totalBlocks},  {"blocksDone", p.blocksDone},
              {"mismatches", p.mismatchCount}, {"source", p.currentSource},
              {"target", p.currentTarget},     {"seconds", p.timeValue},
              {"errors", p.errorCount},        {"completion", p.completion}};
}

// The number is passed in because it depends on the drives of all controllers, which a single
// drive cannot know.
Json DriveJson(const SimDrive& d, int number) {
  return Json{{"position", d.position},
              {"number", number},
              {"sizeKiB", d.sizeKiB},
              {"model", d.model},
              {"serial", d.serial},
              {"firmware", d.firmware},
              {"state", d.state},
              {"transferMode", d.transferMode},
              {"mediaErrors", d.mediaErrors},
              {"newErrors", d.newErrors},
              {"smart", d.smartThreshold ? "threshold" : "ok"},
              {"smartEnabled", d.smartEnabled},
              {"badBlocks", d.badBlocks},
              {"badBlocksChanged", d.badBlocksChanged}};
}

Json ControllerJson(const World& world, int c, const std::vector<ListedDevice>& disks) {
  const SimController& ctl = world.controllers()[size_t(c)];
  auto numbered = world.NumberedDrives();
  Json drives = Json::array();
  for (int p = 0; p < kPositions; ++p) {
    // Empty positions are left out, so an index into this array is not a position code; readers
    // should match on "position".
    if (!ctl.drives[size_t(p)]) continue;
    int number = -1;
    // The index in the world-wide numbered list is the drive's number, so the count runs on across
    // controllers instead of restarting at each one.
    for (size_t i = 0; i < numbered.size(); ++i)
      if (numbered[i] == std::make_pair(c, p)) number = int(i);
    drives.push_back(DriveJson(*ctl.drives[size_t(p)], number));
  }
  Json lds = Json::array();
  for (const LogicalDriveView& v : world.LogicalDrives(c)) {
    // FindDisk gives nullptr when no listed disk presents this logical drive; "disk" is then an
    // empty string, so the key is still there.
    const ListedDevice* disk = FindDisk(disks, c, v.number);
    lds.push_back(Json{{"number", v.number},
                       {"kind", v.kind},
                       {"state", world.LogicalDriveState(c, v)},
                       {"activity", world.Activity(c, v.number)},
                       {"spans", v.spans},
                       {"sizeKiB", v.sizeKiB},
                       {"stripeKiB", v.stripeKiB},
                       {"start", v.starts[0]},
                       {"disk", disk ? disk->DevicePath() : ""},
                       {"mounts", ctl.mounts[size_t(v.number)]},
                       {"pendingMismatches", ctl.pendingMismatches[size_t(v.number)]}});
  }
  Json ops = Json::array();
  // The block counts are converted to whole numbers, and blocksDone is capped at totalBlocks, so a
  // step that has run past its end shows as exactly complete.
  for (const Step& s : ctl.steps)
    ops.push_back(Json{{"type", s.type},
                       {"kind", StepKindName(s.type)},
                       {"source", s.source},
                       {"target", s.target},
                       {"logicalDrives", s.logicalDrives},
                       {"totalBlocks", uint64_t(s.totalBlocks)},
                       {"blocksDone", uint64_t(std::min(s.blocksDone, s.totalBlocks))},
                       {"errors", s.errors}});
  // An object keyed by logical-drive number, not an array: a slot without a finished record is
  // absent, and the others keep their numbers.
  Json last = Json::object();
  for (int n = 0; n < kLogicalDriveSlots; ++n)
    if (ctl.lastProgress[size_t(n)])
      last[std::to_string(n)] = ProgressJson(*ctl.lastProgress[size_t(n)]);
  Json events = Json::array();
  // Log entries are raw bytes that need not be valid text, so they are written as hex.
  for (const auto& e : ctl.eventLog) events.push_back(ToHex(e.data(), e.size()));
  auto sector = mp133::DecodeIrcdSector(ctl.ircd);
  // These are the stored sector bytes. The state byte held in them can differ from "state" under
  // "logicalDrives", which is worked out from the drives.
  Json ircd{{"entryCount", sector->entryCount},
            {"driveUse", sector->driveUse},
            {"hex", ToHex(ctl.ircd.data(), ctl.ircd.size())}};
  return Json{{"number", c},
              {"pciVendorId", ctl.pciVendorId},
              {"pciDeviceId", ctl.pciDeviceId},
              {"subsystemVendorId", ctl.subsystemVendorId},
              {"subsystemId", ctl.subsystemId},
              {"pci", ctl.pci},
              {"busType", world.BusType(c)},
              {"drives", drives},
              {"logicalDrives", lds},
              {"operations", ops},
              {"lastProgress", last},
              {"eventLog", events},
              {"newEvents", ctl.newEvents},
              {"ircd", ircd},
              {"settingsHex", ToHex(ctl.settings.data(), ctl.settings.size())}};
}

}  // namespace

std::string DumpState(const World& world) {
  const Scenario& s = world.scenario();
  auto disks = ListScsiDevices(world);
  Json controllers = Json::array();
  for (size_t c = 0; c < world.controllers().size(); ++c)
    controllers.push_back(ControllerJson(world, int(c), disks));
  // Stays JSON null until options have been set, so a reader can tell "not set" from options that
  // are all zero.
  Json options = nullptr;
  if (world.optionsSet()) {
    const auto& o = world.options();
    options = Json{{"pollInterval", o.pollInterval},
                   {"errorThreshold", o.errorThreshold},
                   {"failDriveOnThreshold", o.failDriveOnThreshold},
                   {"autoRebuild", o.autoRebuild},
                   {"reservedWord", o.reservedWord},
                   {"stopRebuildOnThreshold", o.stopRebuildOnThreshold},
                   {"correctMismatches", o.correctMismatches},
                   {"controllerSettingCopy", o.controllerSettingCopy}};
  }
  const RequestCounters& rc = world.counters();
  Json requests = Json::object();
  for (const auto& [code, n] : rc.perCode) requests[std::to_string(code)] = n;
  Json pending = Json::object();
  for (const auto& [code, n] : world.pendingFailures()) pending[std::to_string(code)] = n;
  // An entry that has been switched off stays in the world's table, so the flag has to be checked,
  // not just the presence of the id.
  Json timed = Json::array();
  for (const auto& [id, on] : world.timedCommands())
    if (on) timed.push_back(id);
  // Used twice: as the value of "generation" and as the key under which that generation's own
  // state appears.
  const char* generation = s.generation == Generation::kMp133 ? "mp133"
                           : s.generation == Generation::kMp  ? "mp"
                                                              : "classic";
  Json out{{"generation", generation},
           {"route", s.route == Route::kCharDevice ? "chardev" : "scsi"},
           {"speed", world.speed()},
           {"time", world.clock().Now()},
           {"options", options},
           {"controllers", controllers},
           {"requests", requests},
           {"malformedRequests", rc.malformed},
           {"refusedRequests", rc.refused},
           {"wrongDeviceRequests", rc.wrongDevice},
           {"injectedFailures", rc.injected},
           {"pendingFailures", pending},
           {"opens", rc.opens},
           {"closes", rc.closes},
           {"timedCommands", timed},
           {"lastCommand121", world.lastCommand121()}};
  // DumpJson returns text. Parsing it nests the result as real JSON with the same indentation, and
  // means the text must be valid, since parse throws otherwise.
  if (const GenerationState* g = world.generationState())
    out[generation] = Json::parse(g->DumpJson(world));
  return out.dump(2) + "\n";
}

}  // namespace orvik::sim
