/*
 * Holds controllers, logical drives, spans and physical drives in lists that own them, and ties
 * them together with link records and plain back pointers. A link sits in the list of the record
 * it belongs to, while a drive's own pointers name one logical drive, span, controller and
 * partner. A drive can therefore be in more lists than its pointers tell, which is why removal
 * detaches a record everywhere before it is freed. Functions that allocate a link return null on
 * failure and leave the records as they were.
 */
#include "database/config_database.h"

#include <tuple>

namespace orvik {

namespace {

using DriveKey = std::tuple<uint32_t, uint32_t, uint32_t>;

// On Serial ATA the device counts before the channel: channel 2, device 1 on controller 0 gives
// {0, 1, 2}, on other buses {0, 2, 1}. A drive without a controller sorts as if on controller 0,
// so it should be linked to its controller before it is inserted.
DriveKey SortKey(const PhysicalDriveRecord& d, uint32_t busType) {
  uint32_t controller = d.controller ? d.controller->number : 0;
  if (busType == kBusSerialAta) return {controller, d.device, d.channel};
  return {controller, d.channel, d.device};
}

// Finds one link only; a drive linked twice to the same list keeps its second link when the result
// is removed.
template <typename Link>
Link* FirstLinkTo(RecordList<Link>& list, const PhysicalDriveRecord* drive) {
  for (Link& l : list)
    if (l.drive == drive) return &l;
  return nullptr;
}

}  // namespace

// The first controller decides the drive order for the whole database; without controllers the
// parallel ATA order applies.
uint32_t ConfigDatabase::FirstBusType() const {
  const ControllerRecord* first = controllerList.head();
  return first ? first->busType : kBusParallelAta;
}

ControllerRecord* ConfigDatabase::AddController(std::unique_ptr<ControllerRecord> controller) {
  // A null record, such as a failed allocation, is handed back as null and the list stays as it
  // is.
  if (!controller) return nullptr;
  return controllerList.PushBack(std::move(controller));
}

ChannelRecord* ConfigDatabase::AddChannel(ControllerRecord& controller,
                                          std::unique_ptr<ChannelRecord> channel) {
  if (!channel) return nullptr;
  return controller.channels.PushBack(std::move(channel));
}

LogicalDriveRecord* ConfigDatabase::AddLogicalDrive(
    std::unique_ptr<LogicalDriveRecord> logicalDrive) {
  if (!logicalDrive) return nullptr;
  LogicalDriveRecord* head = logicalDriveList.head();
  // With a major version above 2 the records stay in the order they arrive.
  if (!head || IrcdMajorAbove2()) return logicalDriveList.PushBack(std::move(logicalDrive));
  // Number 0 is missing, so the new record takes the front. Its own number is not looked at, here
  // or below.
  if (head->number != 0) return logicalDriveList.PushFront(std::move(logicalDrive));
  // Behind the first gap in the numbering, or at the end.
  LogicalDriveRecord* at = head;
  while (at->next && uint64_t(at->next->number) <= uint64_t(at->number) + 1) at = at->next;
  // With 0, 1, 3 the walk stops at 1, since 3 is more than 1 + 1, and the new record lands between
  // 1 and 3. The sum is taken in 64 bits so that the largest 32-bit number plus 1 does not wrap to
  // 0.
  return logicalDriveList.InsertAfter(at, std::move(logicalDrive));
}

SpanRecord* ConfigDatabase::AddSpan(std::unique_ptr<SpanRecord> span) {
  if (!span) return nullptr;
  return spanList.PushBack(std::move(span));
}

PhysicalDriveRecord* ConfigDatabase::InsertPhysicalDrive(
    std::unique_ptr<PhysicalDriveRecord> drive) {
  if (!drive) return nullptr;
  uint32_t busType = FirstBusType();
  DriveKey key = SortKey(*drive, busType);
  PhysicalDriveRecord* before = nullptr;  // last record that stays in front
  for (PhysicalDriveRecord& d : physicalDriveList) {
    // Stops only at a strictly greater key, so drives with equal keys keep the order in which they
    // were inserted.
    if (SortKey(d, busType) > key) break;
    before = &d;
  }
  // `before` is still null when the list is empty or its first record sorts behind the new one;
  // the drive then goes to the front.
  return physicalDriveList.InsertAfter(before, std::move(drive));
}

// Numbers are positions in the sorted list, from 0. Inserting or removing a drive does not
// renumber the others, so this has to run again afterwards.
void ConfigDatabase::NumberPhysicalDrives() {
  uint32_t n = 0;
  for (PhysicalDriveRecord& d : physicalDriveList) d.number = n++;
}

DriveLink* ConfigDatabase::LinkDriveToLogicalDrive(PhysicalDriveRecord& drive,
                                                   LogicalDriveRecord& logicalDrive) {
  // No list reaches this position, so the drive is appended.
  return LinkDriveToLogicalDriveAt(drive, logicalDrive, SIZE_MAX);
}

DriveLink* ConfigDatabase::LinkDriveToLogicalDriveAt(PhysicalDriveRecord& drive,
                                                     LogicalDriveRecord& logicalDrive,
                                                     size_t position) {
  std::unique_ptr<DriveLink> link(Allocate<DriveLink>());
  if (!link) return nullptr;
  link->drive = &drive;
  // The drive now names this logical drive, but a link in another member list stays there. A drive
  // linked to several logical drives names the one linked last.
  drive.logicalDrive = &logicalDrive;
  DriveLink* after = nullptr;
  if (position > 0) {
    // With members A, B, C, position 2 finds B and the drive goes between B and C; position 9
    // finds nothing and the drive goes to the end.
    after = logicalDrive.members.At(position - 1);
    if (!after) return logicalDrive.members.PushBack(std::move(link));
  }
  return logicalDrive.members.InsertAfter(after, std::move(link));
}

DriveLink* ConfigDatabase::LinkDriveToController(PhysicalDriveRecord& drive,
                                                 ControllerRecord& controller) {
  std::unique_ptr<DriveLink> link(Allocate<DriveLink>());
  if (!link) return nullptr;
  link->drive = &drive;
  // Also feeds the sort key, so setting it after the drive is in the sorted list does not move the
  // drive.
  drive.controller = &controller;
  return controller.drives.PushBack(std::move(link));
}

DriveLink* ConfigDatabase::LinkDriveToSpan(PhysicalDriveRecord& drive, SpanRecord& span) {
  std::unique_ptr<DriveLink> link(Allocate<DriveLink>());
  if (!link) return nullptr;
  link->drive = &drive;
  drive.span = &span;
  return span.drives.PushBack(std::move(link));
}

SpanLink* ConfigDatabase::LinkSpanToLogicalDrive(SpanRecord& span,
                                                 LogicalDriveRecord& logicalDrive) {
  std::unique_ptr<SpanLink> link(Allocate<SpanLink>());
  if (!link) return nullptr;
  link->span = &span;
  // One direction only: the span learns of the logical drive through LinkLogicalDriveToSpan.
  // RebuildMembership reads both directions, so both links are needed.
  return logicalDrive.spans.PushBack(std::move(link));
}

LogicalDriveLink* ConfigDatabase::LinkLogicalDriveToSpan(LogicalDriveRecord& logicalDrive,
                                                         SpanRecord& span) {
  std::unique_ptr<LogicalDriveLink> link(Allocate<LogicalDriveLink>());
  if (!link) return nullptr;
  link->logicalDrive = &logicalDrive;
  return span.logicalDrives.PushBack(std::move(link));
}

void ConfigDatabase::SetPartners(PhysicalDriveRecord& a, PhysicalDriveRecord& b) {
  // Old pairs are dissolved first: if a was paired with c, c ends with no partner instead of still
  // naming a.
  ClearPartner(a);
  ClearPartner(b);
  a.partner = &b;
  b.partner = &a;
}

void ConfigDatabase::ClearPartner(PhysicalDriveRecord& drive) {
  // The other side is cleared only if it points back; a partner that has since been paired with
  // another drive keeps its new one.
  if (drive.partner && drive.partner->partner == &drive) drive.partner->partner = nullptr;
  drive.partner = nullptr;
}

void ConfigDatabase::UnlinkAllDrivesFromLogicalDrive(LogicalDriveRecord& logicalDrive) {
  // A drive that has since been linked to another logical drive keeps that reference; only those
  // still naming this one are cleared.
  for (DriveLink& l : logicalDrive.members)
    if (l.drive->logicalDrive == &logicalDrive) l.drive->logicalDrive = nullptr;
  logicalDrive.members.Clear();
}

void ConfigDatabase::UnlinkAllDrivesFromSpan(SpanRecord& span) {
  for (DriveLink& l : span.drives)
    if (l.drive->span == &span) l.drive->span = nullptr;
  span.drives.Clear();
}

void ConfigDatabase::UnlinkDriveFromLogicalDrive(PhysicalDriveRecord& drive,
                                                 LogicalDriveRecord* logicalDrive) {
  // Null stands for the logical drive that the drive itself names. Only the link is taken out;
  // drive.logicalDrive keeps its value.
  if (!logicalDrive) logicalDrive = drive.logicalDrive;
  if (!logicalDrive) return;
  logicalDrive->members.Remove(FirstLinkTo(logicalDrive->members, &drive));
}

void ConfigDatabase::UnlinkDriveFromSpan(PhysicalDriveRecord& drive, SpanRecord* span) {
  // As with logical drives, null means the drive's own span, and drive.span is left as it is.
  if (!span) span = drive.span;
  if (!span) return;
  span->drives.Remove(FirstLinkTo(span->drives, &drive));
}

void ConfigDatabase::UnlinkSpanFromLogicalDrive(SpanRecord& span,
                                                LogicalDriveRecord& logicalDrive) {
  for (SpanLink& l : logicalDrive.spans) {
    if (l.span != &span) continue;
    logicalDrive.spans.Remove(&l);
    // Leaves the loop at once, because the link it stands on is gone and its `next` must not be
    // read.
    return;
  }
}

void ConfigDatabase::UnlinkLogicalDriveFromSpan(LogicalDriveRecord& logicalDrive,
                                                SpanRecord& span) {
  for (LogicalDriveLink& l : span.logicalDrives) {
    if (l.logicalDrive != &logicalDrive) continue;
    span.logicalDrives.Remove(&l);
    return;
  }
}

void ConfigDatabase::UnlinkDriveFromController(PhysicalDriveRecord& drive) {
  if (!drive.controller) return;
  // The back pointer leads to the list, so it is cleared only after the link is out.
  drive.controller->drives.Remove(FirstLinkTo(drive.controller->drives, &drive));
  drive.controller = nullptr;
}

ControllerRecord* ConfigDatabase::FindController(uint32_t number) const {
  for (ControllerRecord* c = controllerList.head(); c; c = c->next)
    if (c->number == number) return c;
  return nullptr;
}

LogicalDriveRecord* ConfigDatabase::FindLogicalDrive(uint32_t number) const {
  for (LogicalDriveRecord* l = logicalDriveList.head(); l; l = l->next)
    if (l->number == number) return l;
  return nullptr;
}

LogicalDriveRecord* ConfigDatabase::FindLogicalDriveById(int32_t driverId) const {
  for (LogicalDriveRecord* l = logicalDriveList.head(); l; l = l->next)
    if (l->driverId == driverId) return l;
  return nullptr;
}

PhysicalDriveRecord* ConfigDatabase::FindPhysicalDrive(uint32_t controllerNumber, uint32_t channel,
                                                       uint32_t device) const {
  // A drive without a controller is not found, not even under controller 0, where the sort order
  // places it.
  for (PhysicalDriveRecord* d = physicalDriveList.head(); d; d = d->next)
    if (d->controller && d->controller->number == controllerNumber && d->channel == channel &&
        d->device == device)
      return d;
  return nullptr;
}

PhysicalDriveRecord* ConfigDatabase::FindMemberDrive(int32_t driverId, uint32_t memberIndex) const {
  // Goes by the drive's own reference and memberIndex, not by its place in the member list, so a
  // drive in several lists is found only under the logical drive it names.
  for (PhysicalDriveRecord* d = physicalDriveList.head(); d; d = d->next)
    if (d->logicalDrive && d->logicalDrive->driverId == driverId && d->memberIndex == memberIndex)
      return d;
  return nullptr;
}

LogicalDriveRecord* ConfigDatabase::FindSparePool() const {
  for (LogicalDriveRecord* l = logicalDriveList.head(); l; l = l->next)
    if (l->kind == SPARE_POOL_KIND) return l;
  return nullptr;
}

bool ConfigDatabase::HasSparePool() const {
  // With major version 3 no pool record is looked for: one drive in the hot spare state is enough.
  if (!IrcdMajorIs3()) return FindSparePool() != nullptr;
  for (const PhysicalDriveRecord& d : physicalDriveList)
    if (d.state == kDriveHotSpare) return true;
  return false;
}

// A drive can be linked from places its own references do not name (a
// member list it was moved out of, a span of a logical drive that another
// span model linked), so every list is swept, not only the ones it points to.
void ConfigDatabase::DetachPhysicalDrive(PhysicalDriveRecord& drive) {
  auto isDrive = [&drive](const DriveLink& l) { return l.drive == &drive; };
  for (LogicalDriveRecord& l : logicalDriveList) l.members.RemoveIf(isDrive);
  for (SpanRecord& s : spanList) s.drives.RemoveIf(isDrive);
  for (ControllerRecord& c : controllerList) c.drives.RemoveIf(isDrive);
  // Looks at every drive because a partner reference can be one-sided: another drive may name this
  // one without being named in return.
  for (PhysicalDriveRecord& d : physicalDriveList)
    if (d.partner == &drive) d.partner = nullptr;
  drive.partner = nullptr;
  drive.logicalDrive = nullptr;
  drive.span = nullptr;
  drive.controller = nullptr;
}

void ConfigDatabase::DetachLogicalDrive(LogicalDriveRecord& logicalDrive) {
  UnlinkAllDrivesFromLogicalDrive(logicalDrive);
  logicalDrive.spans.Clear();
  for (SpanRecord& s : spanList)
    s.logicalDrives.RemoveIf(
        [&logicalDrive](const LogicalDriveLink& l) { return l.logicalDrive == &logicalDrive; });
  // Catches drives that name this logical drive without being in its member list, which
  // RebuildMembership can bring about through a shared span.
  for (PhysicalDriveRecord& d : physicalDriveList)
    if (d.logicalDrive == &logicalDrive) d.logicalDrive = nullptr;
}

bool ConfigDatabase::RemovePhysicalDrive(PhysicalDriveRecord* drive) {
  // The list is searched before the record is used, so a drive that is not in this database gives
  // false and changes nothing.
  if (!drive || !physicalDriveList.Contains(drive)) return false;
  // Has to come before the removal, or links and partner references would point to freed memory.
  DetachPhysicalDrive(*drive);
  physicalDriveList.Remove(drive);  // freed here, texts with it
  return true;
}

bool ConfigDatabase::RemoveLogicalDrive(LogicalDriveRecord* logicalDrive) {
  if (!logicalDrive || !logicalDriveList.Contains(logicalDrive)) return false;
  // Its drives and spans stay in the database; only their ties to this record go.
  DetachLogicalDrive(*logicalDrive);
  logicalDriveList.Remove(logicalDrive);
  return true;
}

// Takes out the first pool found; its drives remain as records that name no logical drive.
void ConfigDatabase::RemoveSparePool() {
  LogicalDriveRecord* pool = FindSparePool();
  if (!pool) return;
  UnlinkAllDrivesFromLogicalDrive(*pool);
  RemoveLogicalDrive(pool);
}

// Derives member lists from spans: a logical drive over spans {A, B} and {C, D} gets the members
// A, B, C, D in that order, and one without spans ends up empty. A failed allocation returns -1
// with the lists rebuilt only in part.
int ConfigDatabase::RebuildMembership() {
  for (LogicalDriveRecord& l : logicalDriveList) {
    UnlinkAllDrivesFromLogicalDrive(l);
    for (SpanLink& s : l.spans)
      for (DriveLink& d : s.span->drives)
        if (!LinkDriveToLogicalDrive(*d.drive, l)) return -1;
  }
  for (PhysicalDriveRecord& d : physicalDriveList) {
    // When logical drives share a span, the loop above leaves its drives naming the one linked
    // last. This pass settles on the first in the span's own list, so the result does not depend
    // on the order of logicalDriveList.
    if (!d.span) continue;
    if (LogicalDriveLink* first = d.span->logicalDrives.head())
      d.logicalDrive = first->logicalDrive;
  }
  return 0;
}

void ConfigDatabase::ClearDatabase(bool all) {
  logicalDriveList.Clear();
  spanList.Clear();
  physicalDriveList.Clear();
  // The drives are gone, so the links to them must go too, also where the
  // controllers stay.
  for (ControllerRecord& c : controllerList) c.drives.Clear();
  // With `all` false the controllers keep their records and channels, and drives can be linked to
  // them again.
  if (all) controllerList.Clear();
}

}  // namespace orvik
