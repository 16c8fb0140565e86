/*
 * Holds the simulated hardware and answers what a driver would see of it. For MP133 the raw sector
 * bytes are the one record of the logical drives: the constructor encodes them from the scenario,
 * WriteSector replaces them, and LogicalDrives decodes them again at each call, so no second copy
 * can go stale. Logical-drive state and activity are likewise worked out from drive states and
 * running steps. Scenario operations start in a separate call after construction, because they
 * need the drives in place and can fail. Nothing here takes a lock, so callers must serialize
 * access.
 */
#include "sim/world.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace orvik::sim {
namespace {

constexpr char kSignature[7] = {'$', '_', 'I', 'D', 'E', '$', 0};

// Sectors each member drive gives to the logical drive. RAID 0 divides the size by its members,
// mirrors by their spans: 80000000 KiB is 160000000 sectors, so two RAID 0 drives hold 80000000
// each, while a single mirrored pair holds all 160000000 on both. Spans must not be empty, as
// their count is the divisor.
uint32_t SpanShare(const ScenarioLogicalDrive& ld) {
  uint64_t sectors = ld.sizeKiB * 2;
  uint64_t divisor = ld.kind == 1 ? ld.spans[0].size() : ld.spans.size();
  return uint32_t(sectors / divisor);
}

mp133::SectorBytes SectorFromScenario(const Scenario& s, const ScenarioController& c) {
  mp133::IrcdSector sector;
  std::memcpy(sector.signature.data(), kSignature, sizeof(kSignature));
  // The version is stored as a character, 3 as '3', so each part must be a single digit.
  sector.majorDigit = uint8_t('0' + s.ircdMajor);
  sector.minorDigit = uint8_t('0' + s.ircdMinor);
  int highest = -1;
  for (const ScenarioLogicalDrive& ld : c.logicalDrives) {
    highest = std::max(highest, ld.number);
    mp133::IrcdEntry& e = sector.entries[size_t(ld.number)];
    // Stored in units of 4 KiB, so 64 becomes 16; LogicalDrives multiplies it back.
    e.stripeValue = uint16_t(ld.stripeKiB / 4);
    // RAID 1 and RAID 10 share code 1; the span count tells them apart on reading.
    e.raidCode = ld.kind == 1 ? 0 : 1;
    e.state = uint8_t(ld.state);
    e.drivesPerSpan = uint8_t(ld.kind == 1 ? ld.spans[0].size() : 2);
    e.spanCount = uint8_t(ld.spans.size());
    for (size_t j = 0; j < ld.spans.size(); ++j) {
      e.spans[j].driveSectors = SpanShare(ld);
      e.spans[j].start = ld.start;
      for (size_t k = 0; k < ld.spans[j].size(); ++k) {
        uint8_t p = uint8_t(ld.spans[j][k]);
        // The sector uses its own drive codes inside spans, but driveUse is indexed by plain
        // position.
        e.spans[j].driveCodes[k] = mp133::PositionToSectorCode(p);
        sector.driveUse[p] = mp133::kIrcdDriveInUse;
      }
    }
  }
  // Entries are found by number, so the count must reach the highest one. Logical drives 0 and 3
  // give 4, not 2; no logical drives give 0.
  sector.entryCount = uint8_t(highest + 1);
  for (const ScenarioDrive& d : c.drives)
    if (d.state == kDriveHotSpare && sector.driveUse[size_t(d.position)] != mp133::kIrcdDriveInUse)
      sector.driveUse[size_t(d.position)] = mp133::kIrcdDriveHotSpare;
  return mp133::EncodeIrcdSector(sector);
}

bool HeaderValid(const mp133::SectorBytes& s) {
  if (std::memcmp(s.data(), kSignature, 6) != 0) return false;
  // A zero checksum byte is accepted as "none given"; any other value must match.
  return s[mp133::kIrcdChecksumOffset] == 0 ||
         s[mp133::kIrcdChecksumOffset] == mp133::IrcdHeaderChecksum(s);
}

}  // namespace

bool LogicalDriveView::Uses(int position) const {
  for (const auto& span : spans)
    if (std::find(span.begin(), span.end(), position) != span.end()) return true;
  return false;
}

uint8_t Step::Activity() const {
  switch (type) {
    case command_wire::kStepRebuild:
      return command_wire::kActivityRebuild;
    case command_wire::kStepCheck:
      return command_wire::kActivityCheck;
    default:
      return command_wire::kActivityRebuildOptimal;
  }
}

// 0 is parallel ATA and 1 is serial. An ID outside the list counts as serial, as the scenario
// default 0x24DF does.
int SimController::BusType() const {
  switch (pciDeviceId) {
    case 0x0648:
    case 0x0649:
    case 0x0680:
    case 0x0213:
    case 0x1028:
      return 0;
    default:
      return 1;
  }
}

World::World(const Scenario& scenario, const Clock& clock)
    : scenario_(scenario), clock_(clock), speed_(scenario.speed) {
  for (size_t ci = 0; ci < scenario.controllers.size(); ++ci) {
    const ScenarioController& sc = scenario.controllers[ci];
    SimController c;
    c.pciVendorId = sc.pciVendorId;
    c.pciDeviceId = sc.pciDeviceId;
    c.subsystemVendorId = sc.subsystemVendorId;
    c.subsystemId = sc.subsystemId;
    c.pci = sc.pci;
    for (const ScenarioDrive& d : sc.drives) {
      // A second drive at the same position would replace the first.
      SimDrive& sd = c.drives[size_t(d.position)].emplace();
      sd.position = d.position;
      sd.sizeKiB = d.sizeKiB;
      sd.model = d.model;
      sd.serial = d.serial;
      sd.firmware = d.firmware;
      sd.state = d.state;
      sd.transferMode = d.transferMode;
      sd.mediaErrors = d.mediaErrors;
      // The scenario gives a count but no times, so its errors are all stamped with the current
      // time, up to the size of the error log; mediaErrors keeps the full count.
      sd.errorTimes.assign(std::min<size_t>(d.mediaErrors, kErrorLogEntries), clock.Now());
      sd.smartThreshold = d.smartThreshold;
      sd.smartEnabled = d.smartEnabled;
      sd.smartSupported = d.smartSupported;
      sd.badBlocks = d.badBlocks;
    }
    // Only the leading bytes are replaced, and the scenario must not give more than the block
    // holds.
    std::copy(sc.settings.begin(), sc.settings.end(), c.settings.begin());
    c.eventLog = sc.eventLog;
    // The classic and MP drivers keep no IRCD sector: their generation
    // state holds the logical drives.
    if (scenario.generation == Generation::kMp133) {
      c.ircd = SectorFromScenario(scenario, sc);
      for (const ScenarioLogicalDrive& ld : sc.logicalDrives)
        c.mounts[size_t(ld.number)] = ld.mounts;
    }
    // Classic numbers are ids unique across controllers, so they are not used as an index into one
    // controller's slots.
    if (scenario.generation != Generation::kClassic)
      for (const ScenarioLogicalDrive& ld : sc.logicalDrives)
        c.pendingMismatches[size_t(ld.number)] = ld.mismatches;
    controllers_.push_back(std::move(c));
  }
}

// Stops at the first operation that cannot start; steps begun before it stay in place.
Status World::StartScenarioOperations() {
  if (scenario_.generation != Generation::kMp133) return Status::Ok();
  for (size_t ci = 0; ci < scenario_.controllers.size(); ++ci) {
    for (const ScenarioOperation& op : scenario_.controllers[ci].operations) {
      uint32_t type = op.kind == StepKind::kCheck            ? command_wire::kStepCheck
                      : op.kind == StepKind::kRebuildOptimal ? command_wire::kStepRebuildOptimal
                                                             : command_wire::kStepRebuild;
      // Only a check names a logical drive; a rebuild's field is still -1 by default, so the
      // explicit "none" value is passed.
      uint8_t id = op.kind == StepKind::kCheck ? uint8_t(op.logicalDrive) : mp133::kNoLogicalDrive;
      Status s = StartStep(int(ci), type, op.source, op.target, id, double(op.blocksDone));
      if (!s.ok())
        return Status::Error("scenario operation on controller " + std::to_string(ci) + ": " +
                             s.message());
    }
  }
  return Status::Ok();
}

SimController* World::controller(int c) {
  if (c < 0 || size_t(c) >= controllers_.size()) return nullptr;
  return &controllers_[size_t(c)];
}

// Gives nullptr for a bad controller, a bad position or an empty one, so callers need a single
// test.
SimDrive* World::drive(int c, int position) {
  SimController* ctl = controller(c);
  if (!ctl || position < 0 || position >= kPositions) return nullptr;
  auto& d = ctl->drives[size_t(position)];
  return d ? &*d : nullptr;
}

std::vector<LogicalDriveView> World::LogicalDrives(int c) const {
  std::vector<LogicalDriveView> out;
  if (c < 0 || size_t(c) >= controllers_.size()) return out;
  const mp133::SectorBytes& raw = controllers_[size_t(c)].ircd;
  // With a bad header the controller has no logical drives, whatever the entries say.
  if (!HeaderValid(raw)) return out;
  auto sector = mp133::DecodeIrcdSector(raw);
  for (size_t i = 0; i < sector->UsableEntryCount(); ++i) {
    const mp133::IrcdEntry& e = sector->entries[i];
    if (!e.InUse() || e.raidCode > 1) continue;
    LogicalDriveView v;
    // The number is the entry's index, so skipped entries leave gaps in the numbering.
    v.number = int(i);
    // The bytes may come from a driver's write, so both counts are clamped to keep the loops
    // within two spans of four drives.
    v.spanCount = std::clamp<int>(e.spanCount, 1, 2);
    v.kind = e.raidCode == 0 ? 1 : (v.spanCount == 2 ? 3 : 2);
    v.drivesPerSpan = std::clamp<int>(e.drivesPerSpan, 1, 4);
    for (int j = 0; j < v.spanCount; ++j) {
      std::vector<int> span;
      for (int k = 0; k < v.drivesPerSpan; ++k) {
        uint8_t p = mp133::SectorCodeToPosition(e.spans[size_t(j)].driveCodes[size_t(k)]);
        // A code that maps to no position is dropped, leaving the span shorter than drivesPerSpan;
        // LogicalDriveState reads that as a missing member.
        if (p < kPositions) span.push_back(p);
      }
      v.spans.push_back(span);
      v.spanSectors[size_t(j)] = e.spans[size_t(j)].driveSectors;
      v.starts[size_t(j)] = e.spans[size_t(j)].start;
    }
    v.stripeKiB = uint32_t(e.stripeValue) * 4;
    // Undoes SpanShare: 80000000 sectors are 40000000 KiB, which two RAID 0 drives double to
    // 80000000. The first span's share stands for both spans.
    uint64_t share = e.spans[0].driveSectors >> 1;
    v.sizeKiB = share * uint64_t(v.kind == 1 ? v.drivesPerSpan : v.spanCount);
    out.push_back(v);
  }
  return out;
}

std::vector<PresentedDisk> World::PresentedDisks(int c) const {
  // The generation state answers first; if it returns nothing, the list comes from the sector.
  if (generationState_)
    if (auto own = generationState_->PresentedDisks(*this, c)) return *own;
  std::vector<PresentedDisk> out;
  for (const LogicalDriveView& v : LogicalDrives(c))
    out.push_back({v.number, v.kind, v.sizeKiB, controllers_[size_t(c)].mounts[size_t(v.number)]});
  return out;
}

std::optional<LogicalDriveView> World::FindLogicalDrive(int c, int number) const {
  for (const LogicalDriveView& v : LogicalDrives(c))
    if (v.number == number) return v;
  return std::nullopt;
}

const Step* World::StepOn(int c, int position) const {
  for (const Step& s : controllers_[size_t(c)].steps)
    if (s.Involves(position)) return &s;
  return nullptr;
}

// Tells whether a drive's copy of the data is current. A critical drive still counts, while the
// target of an ordinary rebuild does not.
bool World::InSync(int c, int position) const {
  const auto& d = controllers_[size_t(c)].drives[size_t(position)];
  if (!d) return false;
  if (d->state == kDriveOnline || d->state == kDriveCritical) return true;
  // Re-mirroring an intact mirror keeps its data readable.
  const Step* s = StepOn(c, position);
  return d->state == kDriveRebuilding && s && s->type == command_wire::kStepRebuildOptimal &&
         s->target == position;
}

// RAID 0 is offline as soon as one member is out of sync. A mirror goes offline only when a whole
// span is lost: with spans {0,1} and {2,3}, losing drive 1 gives degraded, and losing 0 as well
// gives offline. Critical is reported only when nothing is missing.
uint32_t World::LogicalDriveState(int c, const LogicalDriveView& ld) const {
  bool allInSync = true, anyCritical = false, spanLost = false;
  for (const auto& span : ld.spans) {
    int inSync = 0;
    for (int p : span) {
      if (InSync(c, p)) {
        ++inSync;
        // InSync was true, so the drive is present and can be dereferenced.
        if (controllers_[size_t(c)].drives[size_t(p)]->state == kDriveCritical) anyCritical = true;
      } else {
        allInSync = false;
      }
    }
    if (span.empty() || inSync == 0) spanLost = true;
    if (span.size() < size_t(ld.drivesPerSpan)) allInSync = false;  // a member code is missing
  }
  if (ld.kind == 1) return allInSync ? (anyCritical ? kLdCritical : kLdOptimal) : kLdOffline;
  if (spanLost) return kLdOffline;
  if (!allInSync) return kLdDegraded;
  return anyCritical ? kLdCritical : kLdOptimal;
}

uint8_t World::Activity(int c, int number) const {
  for (const Step& s : controllers_[size_t(c)].steps)
    if (std::find(s.logicalDrives.begin(), s.logicalDrives.end(), number) != s.logicalDrives.end())
      return s.Activity();
  return command_wire::kActivityNone;
}

// Writes the current state into byte 3 of each entry, in a copy; the stored sector keeps the state
// it was last written with.
mp133::SectorBytes World::SectorForRead(int c) const {
  mp133::SectorBytes out = controllers_[size_t(c)].ircd;
  for (const LogicalDriveView& v : LogicalDrives(c))
    out[mp133::kIrcdEntryOffset + mp133::kIrcdEntrySize * size_t(v.number) + 3] =
        uint8_t(LogicalDriveState(c, v));
  return out;
}

void World::WriteSector(int c, const mp133::SectorBytes& sector) {
  SimController& ctl = controllers_[size_t(c)];
  // Stored first, because LogicalDrives below decodes this copy and must see the new layout.
  ctl.ircd = sector;
  auto decoded = mp133::DecodeIrcdSector(sector);
  for (int p = 0; p < kPositions; ++p) {
    auto& d = ctl.drives[size_t(p)];
    if (!d) continue;
    uint8_t use = decoded->driveUse[size_t(p)];
    bool failed = d->state == kDriveFailed;
    if (use == mp133::kIrcdDriveInUse) {
      // Only idle drives come online here. Failed, rebuilding and critical drives keep their
      // state, as a new layout does not restore their data.
      if (d->state == kDriveReady || d->state == kDriveHotSpare) d->state = kDriveOnline;
    } else if (use == mp133::kIrcdDriveHotSpare) {
      if (!failed) d->state = kDriveHotSpare;
    } else if (use == mp133::kIrcdDriveNotConfigured) {
      if (!failed) d->state = kDriveReady;
    }
  }
  // A step whose logical drives or drives left the configuration ends.
  std::vector<LogicalDriveView> lds = LogicalDrives(c);
  // Goes from the last step down, so that removing one does not shift those still to be checked.
  for (size_t i = ctl.steps.size(); i-- > 0;) {
    const Step& s = ctl.steps[i];
    bool valid = true;
    for (int n : s.logicalDrives) {
      auto it = std::find_if(lds.begin(), lds.end(), [n](const auto& v) { return v.number == n; });
      // Each logical drive the step works on must still exist and use both of its drives; one miss
      // ends the whole step as aborted.
      if (it == lds.end() || !it->Uses(s.source) || !it->Uses(s.target)) valid = false;
    }
    if (!valid) EndStep(c, i, command_wire::kCompletionAborted);
  }
  // Comes last, so the listener sees the new drive states and the steps already ended.
  NotifyLayout();
}

std::vector<std::pair<int, int>> World::NumberedDrives() const {
  std::vector<std::pair<int, int>> out;
  for (size_t c = 0; c < controllers_.size(); ++c)
    for (int p = 0; p < kPositions; ++p)
      if (controllers_[c].drives[size_t(p)]) out.emplace_back(int(c), p);
  // The first controller's bus type sets the order for all of them. Within a controller, parallel
  // gives positions 0, 1, 2, 3, and serial puts device before channel, giving 0, 2, 1, 3. A
  // drive's number is its index in the result, so removing a drive renumbers those after it.
  bool serial = BusType(0) == 1;
  auto key = [serial](const std::pair<int, int>& d) {
    int channel = d.second / 2, device = d.second & 1;
    return serial ? std::make_tuple(d.first, device, channel)
                  : std::make_tuple(d.first, channel, device);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return out;
}

int World::BusType(int c) const {
  // Only the MP133 driver reports a bus type: with the others every drive is
  // named as on parallel ATA.
  if (c < 0 || size_t(c) >= controllers_.size() || scenario_.generation != Generation::kMp133)
    return 0;
  return controllers_[size_t(c)].BusType();
}

// Sets the number of failures still to come, replacing an earlier count instead of adding to it;
// zero cancels them.
void World::InjectFailures(uint32_t code, uint32_t count) {
  if (count == 0)
    failures_.erase(code);
  else
    failures_[code] = count;
}

bool World::TakeInjectedFailure(uint32_t code) {
  // Failures set for this exact code are used up first, then those under code 0, which match any
  // request. Each call takes one, and an entry is erased on reaching zero, so a count of 2 fails
  // two requests.
  for (uint32_t key : {code, 0u}) {
    auto it = failures_.find(key);
    if (it == failures_.end()) continue;
    if (--it->second == 0) failures_.erase(it);
    return true;
  }
  return false;
}

void World::NotifyLayout() {
  if (layoutListener_) layoutListener_();
}

}  // namespace orvik::sim
