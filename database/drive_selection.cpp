/*
 * Picks the source and target drives of mirror operations and translates drive records to and from
 * addresses, position codes and display names. ComputeDrivePairs walks a mirror's members and
 * turns to ChooseSpareDrive when an online drive has no usable partner; the space a spare needs
 * comes from the span or from the older model's share. Targets already picked travel along as
 * addresses, so one spare is not given out twice. Nothing here locks: the caller holds the
 * database mutex while it uses the records.
 */
#include "database/drive_selection.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/driver_kind.h"
#include "log/message_log.h"

namespace orvik {
namespace {

bool Mirrored(const LogicalDriveRecord* ld) {
  return ld && (ld->kind == kKindRaid1 || ld->kind == kKindRaid10);
}

bool Online(const PhysicalDriveRecord* d) { return d && d->state == kDriveOnline; }

uint32_t ControllerNumber(const PhysicalDriveRecord& d) {
  return d.controller ? d.controller->number : 0;
}

// Older model: a replacement holds one drive's share of the logical drive.
// Without a share count (0) it must hold the whole logical drive, which is
// never too small; without a logical drive nothing is large enough.
uint32_t RequiredShareSize(const PhysicalDriveRecord& drive) {
  const LogicalDriveRecord* ld = drive.logicalDrive;
  if (!ld) return 0xFFFFFFFFu;
  // A size of 1000 with 2 drives per span asks for 500.
  return ld->drivesPerSpan == 0 ? ld->size : ld->size / ld->drivesPerSpan;
}

bool SparePoolMember(const PhysicalDriveRecord& d) {
  return d.logicalDrive && d.logicalDrive->kind == SPARE_POOL_KIND;
}

}  // namespace

// Parallel ATA packs channel and device into two bits: controller 1, channel 1, device 0 gives 4 +
// 2 + 0 = 6. Serial ATA steps by two, so the ports of controller 0 are 0, 2, 4 and 6. A drive
// without a controller counts as one on controller 0.
uint8_t DriveAddress(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  uint32_t base = ControllerNumber(drive) * 4;
  if (db.FirstBusType() == kBusSerialAta)
    return uint8_t(base + (drive.device != 0 ? 4 : 0) + (drive.channel != 0 ? 2 : 0));
  return uint8_t(base + uint32_t(drive.channel) * 2 + drive.device);
}

PhysicalDriveRecord* FindDriveByAddress(const ConfigDatabase& db, uint8_t address) {
  for (PhysicalDriveRecord* d = db.physicalDriveList.head(); d; d = d->next)
    if (DriveAddress(db, *d) == address) return d;
  return nullptr;
}

bool DriveAlreadyChosen(const ConfigDatabase& db, const PhysicalDriveRecord& drive,
                        std::span<const uint8_t> list, int count) {
  uint8_t address = DriveAddress(db, drive);
  // A negative count means an empty list, and a count beyond the list is cut to its length, so the
  // search stays inside it.
  size_t n = std::min(list.size(), size_t(std::max(count, 0)));
  return std::find(list.begin(), list.begin() + long(n), address) != list.begin() + long(n);
}

// Goes through the span, not through drive.logicalDrive: a span can carry several logical drives,
// and the first mirrored one in link order is returned.
LogicalDriveRecord* FindMirroredLogicalDrive(const ConfigDatabase&,
                                             const PhysicalDriveRecord& drive) {
  if (!drive.span) return nullptr;
  for (LogicalDriveLink* l = drive.span->logicalDrives.head(); l; l = l->next)
    if (Mirrored(l->logicalDrive)) return l->logicalDrive;
  return nullptr;
}

// The KiB a replacement needs to reach the end of the logical drive that starts last on the span.
// A start at sector 2048 and a size of 1000 give 1000 + 1024 = 2024. A span that carries no
// logical drive asks for 0; a drive without a span gets the largest value.
uint32_t RequiredSpanSize(const ConfigDatabase&, const PhysicalDriveRecord& drive) {
  if (!drive.span) return 0xFFFFFFFFu;
  const LogicalDriveRecord* furthest = nullptr;
  uint32_t furthestStart = 0;
  for (LogicalDriveLink* l = drive.span->logicalDrives.head(); l; l = l->next) {
    if (!l->logicalDrive) continue;
    // The start comes from the logical drive's own first span link; without one it counts as 0.
    const SpanLink* first = l->logicalDrive->spans.head();
    uint32_t start = first ? first->start : 0;
    if (!furthest || start > furthestStart) {
      furthest = l->logicalDrive;
      furthestStart = start;
    }
  }
  if (!furthest) return 0;
  // Starts count 512-byte sectors; a sum beyond 32 bits fits no drive.
  uint64_t kib = uint64_t(furthest->size) + furthestStart / 2;
  return kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(kib);
}

// Best fit: the smallest drive that is large enough, so bigger spares stay free for bigger needs.
// With 500 required and spares of 800, 600 and 600, the first 600 in list order wins. Null when
// none qualifies.
PhysicalDriveRecord* ChooseSpareDrive(const ConfigDatabase& db, int driverKind,
                                      const PhysicalDriveRecord& drive, uint32_t restrictFailed,
                                      std::span<const uint8_t> chosen, int count) {
  bool anyController = driverKind == DRIVER_KIND_LINUX;
  bool spanModel = db.IrcdMajorIs3();
  uint32_t required = spanModel ? RequiredSpanSize(db, drive) : RequiredShareSize(drive);
  PhysicalDriveRecord* best = nullptr;
  for (PhysicalDriveRecord* s = db.physicalDriveList.head(); s; s = s->next) {
    // With the Linux driver kind a spare may sit on another controller; otherwise it must share
    // the drive's controller.
    if (!anyController && s->controller != drive.controller) continue;
    if (spanModel) {
      if (s->state != kDriveHotSpare) continue;
    } else {
      bool failed = s->state == kDriveFailed;
      // The older model also accepts failed drives and, whatever their state, members of the spare
      // pool.
      if (s->state != kDriveHotSpare && !failed && !SparePoolMember(*s)) continue;
      // A failed member of another array still holds that array's data.
      if (failed && s->logicalDrive && !SparePoolMember(*s) &&
          s->logicalDrive != drive.logicalDrive)
        continue;
      // Under the restriction a failed drive qualifies only while it is marked as newly inserted.
      if (restrictFailed && failed && !s->newlyInserted) continue;
    }
    if (DriveAlreadyChosen(db, *s, chosen, count)) continue;
    if (s->size < required) continue;
    if (!best || s->size < best->size) best = s;
  }
  return best;
}

// Returns -1 with empty pairs when no mirrored logical drive is found, and 0 otherwise, even if no
// pair came out.
int ComputeDrivePairs(ConfigDatabase& db, int driverKind, LogicalDriveRecord& logicalDrive,
                      DrivePairs* pairs) {
  *pairs = DrivePairs{};
  LogicalDriveRecord* ld = &logicalDrive;
  // With spans, the work moves to the first mirrored logical drive on the first span, which need
  // not be the one passed in.
  if (const SpanLink* firstSpan = ld->spans.head()) {
    const DriveLink* firstDrive = firstSpan->span ? firstSpan->span->drives.head() : nullptr;
    ld = firstDrive && firstDrive->drive ? FindMirroredLogicalDrive(db, *firstDrive->drive)
                                         : nullptr;
  }
  if (!Mirrored(ld)) return -1;

  auto add = [&](PhysicalDriveRecord& source, PhysicalDriveRecord& target) {
    if (size_t(pairs->count) >= kMaxDrivePairs) return;
    pairs->sources[size_t(pairs->count)] = DriveAddress(db, source);
    pairs->targets[size_t(pairs->count)] = DriveAddress(db, target);
    ++pairs->count;
  };
  auto replace = [&](PhysicalDriveRecord& source) {
    // The targets so far serve as the list of chosen addresses, which keeps two sources from
    // getting the same spare.
    PhysicalDriveRecord* t =
        ChooseSpareDrive(db, driverKind, source, ld->operationOrigin, pairs->targets, pairs->count);
    if (!t) return;
    add(source, *t);
    t->newlyInserted = 0;
  };
  bool optimal = ld->state == kLogicalDriveOptimal;
  for (DriveLink* link = ld->members.head(); link; link = link->next) {
    PhysicalDriveRecord* a = link->drive;
    PhysicalDriveRecord* b = nullptr;
    // Two neighbouring links are taken as one mirror pair, so partners must stand next to each
    // other in the member list. A drive without a partner is handled alone, with b null.
    if (a && a->partner && link->next) {
      link = link->next;
      b = link->drive;
    }
    if (Online(a) && Online(b)) {
      // Two online halves are paired only while the logical drive is optimal; otherwise just the
      // halves that lack a good copy get a target.
      if (!optimal) continue;
      // The half with fewer media errors becomes the source: with 5 on a and 2 on b, b is copied
      // to a. A tie keeps a as the source.
      if (b->mediaErrorCount() < a->mediaErrorCount())
        add(*b, *a);
      else
        add(*a, *b);
    } else if (Online(a) && b && b->state == kDriveRebuilding) {
      add(*a, *b);
      b->newlyInserted = 0;
    } else if (a && a->state == kDriveRebuilding && Online(b)) {
      add(*b, *a);
      a->newlyInserted = 0;
    } else if (Online(a)) {
      // The other half is absent or neither online nor rebuilding, so the surviving drive is
      // paired with a spare.
      replace(*a);
    } else if (Online(b)) {
      replace(*b);
    }
  }
  return 0;
}

PhysicalDriveRecord* FindRebuildSource(const ConfigDatabase& db,
                                       const PhysicalDriveRecord& target) {
  // A known partner settles it. Only a target without one is matched to a degraded mirror that is
  // idle and whose space it can hold.
  if (target.partner) return target.partner;
  bool spanModel = db.IrcdMajorAbove2();
  const LogicalDriveRecord* found = nullptr;
  for (const LogicalDriveRecord* ld = db.logicalDriveList.head(); ld && !found; ld = ld->next) {
    if (!Mirrored(ld) || ld->state != kLogicalDriveDegraded) continue;
    if (ld->rebuildRunning || ld->checkRunning) continue;
    // A logical drive without members has no space to measure.
    const DriveLink* first = ld->members.head();
    if (!first || !first->drive) continue;
    uint32_t needed = spanModel ? RequiredSpanSize(db, *first->drive) : first->drive->size;
    if (needed <= target.size) found = ld;
  }
  if (!found) return nullptr;
  PhysicalDriveRecord* last = nullptr;
  for (const DriveLink* m = found->members.head(); m; m = m->next) {
    PhysicalDriveRecord* d = m->drive;
    if (!d) continue;
    // A member whose partner is missing or failed is the one waiting for a new mirror half. If
    // every member has a working partner, the last one found is returned.
    if (!d->partner || d->partner->state == kDriveFailed) return d;
    last = d;
  }
  return last;
}

uint8_t DrivePositionCode(const PhysicalDriveRecord& drive) {
  return DrivePositionCode(drive.channel, drive.device);
}

PhysicalDriveRecord* FindDriveByPosition(const ConfigDatabase& db, uint32_t controllerNumber,
                                         uint32_t positionCode) {
  // Codes 16 and 17 select the same drives as 2 and 3, so they are converted before the
  // comparison.
  if (positionCode == 16) positionCode = 2;
  if (positionCode == 17) positionCode = 3;
  for (PhysicalDriveRecord* d = db.physicalDriveList.head(); d; d = d->next)
    if (d->controller && d->controller->number == controllerNumber &&
        DrivePositionCode(*d) == positionCode)
      return d;
  return nullptr;
}

uint32_t ToClientDriveCode(const ConfigDatabase& db, uint32_t code) {
  return ToClientDriveCode(db.FirstBusType(), code);
}

uint32_t FromClientDriveCode(const ConfigDatabase& db, uint32_t code) {
  return FromClientDriveCode(db.FirstBusType(), code);
}

std::string PhysicalDriveDisplayName(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  std::string name;
  if (db.FirstBusType() == kBusSerialAta) {
    static const char* const kPorts[] = {"PORT # 0", "PORT # 1", "PORT # 2", "PORT # 3"};
    // The device picks the upper or lower pair of ports and the channel the port within it: device
    // 1, channel 0 is port 2.
    name = kPorts[(drive.device != 0 ? 2 : 0) + (drive.channel != 0 ? 1 : 0)];
  } else {
    name = std::string(drive.channel % 2 == 0 ? "Primary" : "Secondary") + " " +
           (drive.device == 0 ? "Master" : "Slave");
  }
  // The controller is named only when there are several, as in "Primary Master(Controller#1)";
  // with one, the position alone tells drives apart.
  if (db.controllerList.size() > 1) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "(%s#%ld)", "Controller", long(ControllerNumber(drive)));
    name += suffix;
  }
  return name;
}

std::string LogicalDriveDisplayName(const LogicalDriveRecord& logicalDrive) {
  if (logicalDrive.kind == SPARE_POOL_KIND) return "Sparepool";
  char name[48];
  std::snprintf(name, sizeof name, "%s#%ld", "Logical Drive", long(logicalDrive.number));
  return name;
}

void LogOperationStart(const ConfigDatabase& db, MessageLog& log, EventRing& ring,
                       const LogicalDriveRecord& logicalDrive, char operation,
                       std::span<const uint8_t> sources, std::span<const uint8_t> targets,
                       int count, bool takenOver) {
  // Limited by both lists as well as by count, because first(n) beyond a span's size is undefined.
  size_t n = std::min({sources.size(), targets.size(), size_t(std::max(count, 0))});
  // An address that matches no drive gives an empty result instead of a name.
  DriveNameAt nameAt = [&db](uint8_t address) -> std::optional<std::string> {
    const PhysicalDriveRecord* d = FindDriveByAddress(db, address);
    if (!d) return std::nullopt;
    return PhysicalDriveDisplayName(db, *d);
  };
  LogOperationStart(log, ring, logicalDrive.number, operation, sources.first(n), targets.first(n),
                    nameAt, takenOver);
}

void LogOperationStartFromMembers(const ConfigDatabase& db, MessageLog& log,
                                  const LogicalDriveRecord& logicalDrive, char operation,
                                  uint32_t sourceMask) {
  std::vector<std::string> names;
  // Names follow member order, and a link without a drive adds none.
  for (const DriveLink* m = logicalDrive.members.head(); m; m = m->next)
    if (m->drive) names.push_back(PhysicalDriveDisplayName(db, *m->drive));
  LogOperationStartFromMembers(log, operation, names, sourceMask);
}

}  // namespace orvik
