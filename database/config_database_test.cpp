/*
 * Checks the configuration database through its public calls on small hand-built configurations,
 * comparing list order, links and back references after a change. A fixture holds one database and
 * builder helpers, and tests build from the controller outwards: drives are linked to it before
 * insertion, then spans and logical drives are added and joined. With IRCD major 3, member lists
 * are derived from the spans by RebuildMembership; in older-model tests members are linked
 * directly. Table-driven tests reuse the one database, so they clear it before building the next
 * case. The last two tests check record types without a database.
 */
#include "database/config_database.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

// The builders hand back plain pointers to records the database owns, valid until a Remove call or
// ClearDatabase frees them. They use the result of NewRecord without a null check, so they must
// not run while FailAllocationsAfter is set to fail.
class ConfigDatabaseTest : public ::testing::Test {
 protected:
  ControllerRecord* Controller(uint32_t number, uint32_t busType = kBusParallelAta) {
    auto c = db.NewRecord<ControllerRecord>();
    c->number = number;
    c->busType = busType;
    return db.AddController(std::move(c));
  }
  // driverId is set equal to number, so tests can pass the same value to lookups by number and by
  // driverId.
  LogicalDriveRecord* Logical(uint32_t number, uint32_t kind = kKindRaid1) {
    auto l = db.NewRecord<LogicalDriveRecord>();
    l->number = number;
    l->driverId = int32_t(number);
    l->kind = kind;
    return db.AddLogicalDrive(std::move(l));
  }
  PhysicalDriveRecord* Drive(ControllerRecord* c, uint8_t channel, uint8_t device,
                             uint32_t state = kDriveOnline) {
    auto d = db.NewRecord<PhysicalDriveRecord>();
    d->channel = channel;
    d->device = device;
    d->state = state;
    d->text1 = "firmware text long enough to live on the heap, not in the string";
    // Linking comes before insertion because the sort key takes the controller number from this
    // reference. The link stays valid after the move below, since moving the unique_ptr does not
    // change the record's address.
    if (c) {
      EXPECT_TRUE(db.LinkDriveToController(*d, *c));
    }
    return db.InsertPhysicalDrive(std::move(d));
  }
  // The order of the vector matters: it becomes the order of the span's drive links, which
  // RebuildMembership copies into member lists, and the index is stored as spanPosition. The
  // span's number is the list size before it is added, so the first span gets 0 and the second 1.
  SpanRecord* Span(std::vector<PhysicalDriveRecord*> drives) {
    auto s = db.NewRecord<SpanRecord>();
    s->number = uint32_t(db.spanList.size());
    SpanRecord* span = db.AddSpan(std::move(s));
    for (size_t k = 0; k < drives.size(); ++k) {
      EXPECT_TRUE(db.LinkDriveToSpan(*drives[k], *span));
      drives[k]->spanPosition = uint32_t(k);
    }
    return span;
  }
  // A span and a logical drive are joined by two separate links, one in each record, and both are
  // needed: member lists are built from the logical drive's spans, while a drive's owner comes
  // from the span's logical drives. A failed ASSERT_TRUE leaves just this helper, and the calling
  // test goes on.
  void PutOnSpan(LogicalDriveRecord* l, SpanRecord* s, uint32_t start = 0) {
    SpanLink* link = db.LinkSpanToLogicalDrive(*s, *l);
    ASSERT_TRUE(link);
    link->start = start;
    ASSERT_TRUE(db.LinkLogicalDriveToSpan(*l, *s));
  }
  std::vector<uint32_t> LogicalNumbers() const {
    std::vector<uint32_t> out;
    for (const LogicalDriveRecord& l : db.logicalDriveList) out.push_back(l.number);
    return out;
  }
  static std::vector<PhysicalDriveRecord*> Members(LogicalDriveRecord* l) {
    std::vector<PhysicalDriveRecord*> out;
    for (DriveLink& m : l->members) out.push_back(m.drive);
    return out;
  }

  // Must stay declared before db, which keeps a reference to it: members are built in declaration
  // order and destroyed in reverse, so the flags outlive the database.
  DaemonFlags flags;
  ConfigDatabase db{flags};
};

TEST_F(ConfigDatabaseTest, AddLogicalDriveFollowsNumberingRuleOrCreationOrder) {
  struct Case {
    const char* name;
    uint16_t ircdMajor;
    std::vector<uint32_t> existing;  // added in this order
    uint32_t added;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"first record is the head", 2, {}, 5, {5}},
      {"first gap after 0", 2, {0, 3}, 1, {0, 1, 3}},
      {"head not 0: in front", 2, {2}, 0, {0, 2}},
      {"no gap: at the tail", 2, {0, 1, 2}, 3, {0, 1, 2, 3}},
      {"spare pool is a gap", 1, {0, 1, kSparePoolNumber}, 2, {0, 1, 2, kSparePoolNumber}},
      {"IRCD 3 keeps creation order", 3, {3, 0, 2}, 1, {3, 0, 2, 1}},
      {"above 2, not only 3", 4, {2}, 0, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.ClearDatabase(true);
    // The version has to be in place before the first insertion, because it decides where
    // AddLogicalDrive puts the existing records too. With major 2, adding 1 to {0, 3} gives {0, 1,
    // 3}; with major 3, adding 1 to {3, 0, 2} puts it last.
    db.ircdVersion.majorVersion = c.ircdMajor;
    for (uint32_t n : c.existing) Logical(n);
    LogicalDriveRecord* added = Logical(c.added);
    EXPECT_EQ(LogicalNumbers(), c.expected);
    EXPECT_EQ(db.FindLogicalDrive(c.added), added);
  }
}

// The same four drives sort differently by bus type. On controller 0, channel 0 device 1 comes
// before channel 1 device 0 when the channel is compared first, and after it when the device is
// compared first.
TEST_F(ConfigDatabaseTest, PhysicalDriveSortKeyFollowsFirstControllersBusType) {
  struct Case {
    uint32_t busType;
    // Expected order as (controller, channel, device).
    std::vector<std::tuple<uint32_t, int, int>> expected;
  } cases[] = {
      {kBusParallelAta, {{0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}}},
      {kBusSerialAta, {{0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busType);
    db.ClearDatabase(true);
    ControllerRecord* c0 = Controller(0, c.busType);
    ControllerRecord* c1 = Controller(1, kBusParallelAta);  // only the first one counts
    // Drives go in against the expected order, so plain appending would fail. With parallel ATA
    // each later drive lands at the front; with serial ATA the last one, channel 0 device 1, must
    // land between the two already there for controller 0.
    Drive(c1, 0, 0);
    Drive(c0, 1, 1);
    Drive(c0, 1, 0);
    Drive(c0, 0, 1);
    std::vector<std::tuple<uint32_t, int, int>> order;
    for (const PhysicalDriveRecord& d : db.physicalDriveList)
      order.emplace_back(d.controller->number, d.channel, d.device);
    EXPECT_EQ(order, c.expected);
  }
}

// Two drives with the same controller, channel and device are both kept; insertion does not reject
// or replace duplicates.
TEST_F(ConfigDatabaseTest, EqualSortKeyGoesBehindExistingDrives) {
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* first = Drive(c, 0, 0);
  PhysicalDriveRecord* second = Drive(c, 0, 0);
  EXPECT_EQ(db.physicalDriveList.head(), first);
  EXPECT_EQ(first->next, second);
}

TEST_F(ConfigDatabaseTest, NumberingHasNoGapsAfterRemovals) {
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* d[4] = {Drive(c, 0, 0), Drive(c, 0, 1), Drive(c, 1, 0), Drive(c, 1, 1)};
  db.NumberPhysicalDrives();
  EXPECT_EQ(d[3]->number, 3u);
  ASSERT_TRUE(db.RemovePhysicalDrive(d[1]));
  EXPECT_EQ(d[2]->number, 2u) << "removal alone does not renumber";
  // The new record is zero-filled, so until the next numbering it shares number 0 with d[0].
  // Numbers are therefore unique only after NumberPhysicalDrives has run.
  Drive(c, 0, 1);  // re-inserted in the next batch
  ASSERT_TRUE(db.RemovePhysicalDrive(d[0]));
  db.NumberPhysicalDrives();
  std::vector<uint32_t> numbers;
  for (const PhysicalDriveRecord& p : db.physicalDriveList) numbers.push_back(p.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FALSE(db.RemovePhysicalDrive(nullptr));
}

// Which source answers depends on the model: with major 3 a pool record alone gives false, and
// with any other major tested a hot-spare drive alone gives false.
TEST_F(ConfigDatabaseTest, HasSparePoolByModel) {
  struct Case {
    uint16_t ircdMajor;
    bool poolRecord;
    uint32_t driveState;
    bool expected;
  } cases[] = {
      {3, true, kDriveOnline, false},  // IRCD 3 ignores the record
      {3, false, kDriveHotSpare, true},
      {2, true, kDriveOnline, true},
      {2, false, kDriveHotSpare, false},
      {4, false, kDriveHotSpare, false},  // only exactly 3 looks at drive states
      {4, true, kDriveOnline, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ircdMajor << " " << c.poolRecord << " " << c.driveState);
    db.ClearDatabase(true);
    db.ircdVersion.majorVersion = c.ircdMajor;
    Drive(Controller(0), 0, 0, c.driveState);
    if (c.poolRecord) Logical(kSparePoolNumber, SPARE_POOL_KIND);
    EXPECT_EQ(db.HasSparePool(), c.expected);
  }
}

TEST_F(ConfigDatabaseTest, RemovingMirroredDriveUnderSpanModelLeavesNoReference) {
  db.ircdVersion.majorVersion = 3;
  ControllerRecord* c = Controller(0, kBusSerialAta);
  PhysicalDriveRecord* a = Drive(c, 0, 0);
  PhysicalDriveRecord* b = Drive(c, 1, 0);
  SpanRecord* s = Span({a, b});
  LogicalDriveRecord* l0 = Logical(0);
  LogicalDriveRecord* l1 = Logical(1);
  PutOnSpan(l0, s);
  PutOnSpan(l1, s, 1000);
  // Runs after both logical drives are on the span, since it derives members from those links.
  // Drive a becomes a member of l0 and l1, but its logicalDrive reference can name just one of
  // them, so its removal must also clean the other list.
  ASSERT_EQ(db.RebuildMembership(), 0);
  db.SetPartners(*a, *b);

  ASSERT_TRUE(db.RemovePhysicalDrive(a));
  EXPECT_EQ(b->partner, nullptr);
  EXPECT_EQ(Members(l0), std::vector<PhysicalDriveRecord*>{b});
  EXPECT_EQ(Members(l1), std::vector<PhysicalDriveRecord*>{b});
  ASSERT_EQ(s->drives.size(), 1u);
  EXPECT_EQ(s->drives.head()->drive, b);
  ASSERT_EQ(c->drives.size(), 1u);
  EXPECT_EQ(c->drives.head()->drive, b);
  EXPECT_EQ(db.physicalDriveList.size(), 1u);
}

TEST_F(ConfigDatabaseTest, RemoveSweepsLinksTheDrivesReferencesDoNotName) {
  // Older model, but the drive also sits in a span and, after a move, in a
  // second member list: none of those links may outlive it.
  db.ircdVersion.majorVersion = 2;
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* d = Drive(c, 0, 0);
  LogicalDriveRecord* pool = Logical(kSparePoolNumber, SPARE_POOL_KIND);
  LogicalDriveRecord* array = Logical(0);
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*d, *pool));
  // This second link moves the drive's logicalDrive reference to the array and leaves the pool's
  // member link in place. A removal that followed the reference alone would leave the pool
  // pointing at a freed drive.
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*d, *array));
  SpanRecord* s = Span({d});
  ASSERT_TRUE(db.RemovePhysicalDrive(d));
  EXPECT_TRUE(pool->members.empty());
  EXPECT_TRUE(array->members.empty());
  EXPECT_TRUE(s->drives.empty());
  EXPECT_TRUE(c->drives.empty());
}

TEST_F(ConfigDatabaseTest, RemoveLogicalDriveDropsEveryReferenceToIt) {
  db.ircdVersion.majorVersion = 3;
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* a = Drive(c, 0, 0);
  SpanRecord* s = Span({a});
  LogicalDriveRecord* l = Logical(0);
  PutOnSpan(l, s);
  ASSERT_EQ(db.RebuildMembership(), 0);
  ASSERT_EQ(a->logicalDrive, l);
  ASSERT_TRUE(db.RemoveLogicalDrive(l));
  EXPECT_EQ(a->logicalDrive, nullptr);
  EXPECT_TRUE(s->logicalDrives.empty());
  EXPECT_TRUE(db.logicalDriveList.empty());
  // The record is already freed here, so the call may compare the pointer with the list entries
  // but must not read through it.
  EXPECT_FALSE(db.RemoveLogicalDrive(l));
}

// The drive called moved sits in the pool's member list while its reference names the array.
// Removing the pool drops both member links but clears a reference only where it still names the
// pool, so spare ends with null and moved keeps the array.
TEST_F(ConfigDatabaseTest, RemoveSparePoolUnlinksMembersButKeepsMovedDrivesReference) {
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* spare = Drive(c, 0, 0, kDriveHotSpare);
  PhysicalDriveRecord* moved = Drive(c, 0, 1);
  LogicalDriveRecord* array = Logical(0);
  LogicalDriveRecord* pool = Logical(kSparePoolNumber, SPARE_POOL_KIND);
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*spare, *pool));
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*moved, *pool));
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*moved, *array));  // now names the array
  db.RemoveSparePool();
  EXPECT_EQ(db.FindSparePool(), nullptr);
  EXPECT_EQ(spare->logicalDrive, nullptr);
  EXPECT_EQ(moved->logicalDrive, array);
  db.RemoveSparePool();  // none left: nothing happens
  EXPECT_EQ(LogicalNumbers(), std::vector<uint32_t>{0});
}

TEST_F(ConfigDatabaseTest, RebuildMembershipFollowsSpanOrder) {
  db.ircdVersion.majorVersion = 3;
  ControllerRecord* c = Controller(0, kBusSerialAta);
  PhysicalDriveRecord* d[4] = {Drive(c, 0, 0), Drive(c, 1, 0), Drive(c, 0, 1), Drive(c, 1, 1)};
  SpanRecord* s0 = Span({d[1], d[0]});
  SpanRecord* s1 = Span({d[3], d[2]});
  LogicalDriveRecord* raid10 = Logical(0, kKindRaid10);
  LogicalDriveRecord* other = Logical(1);
  // The second span is linked first on purpose: members follow the order of the logical drive's
  // span links, not span numbers. Taking s1 {d3, d2} and then s0 {d1, d0} gives d3, d2, d1, d0.
  PutOnSpan(raid10, s1);
  PutOnSpan(raid10, s0);
  PutOnSpan(other, s0);
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*d[2], *other));  // stale member, dropped
  ASSERT_EQ(db.RebuildMembership(), 0);
  EXPECT_EQ(Members(raid10), (std::vector<PhysicalDriveRecord*>{d[3], d[2], d[1], d[0]}));
  EXPECT_EQ(Members(other), (std::vector<PhysicalDriveRecord*>{d[1], d[0]}));
  // Drives d[0] and d[1] lie on s0, which carries both logical drives; raid10 was linked there
  // first, so it becomes their owner. For d[2] the rebuild also replaces the reference to other
  // set by the stale link.
  for (PhysicalDriveRecord* p : d) EXPECT_EQ(p->logicalDrive, raid10);
}

TEST_F(ConfigDatabaseTest, UnlinkingOneLinkKeepsTheDrivesReference) {
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* a = Drive(c, 0, 0);
  PhysicalDriveRecord* b = Drive(c, 0, 1);
  LogicalDriveRecord* l = Logical(0);
  ASSERT_TRUE(db.LinkDriveToLogicalDrive(*a, *l));
  ASSERT_TRUE(db.LinkDriveToLogicalDriveAt(*b, *l, 0));
  EXPECT_EQ(Members(l), (std::vector<PhysicalDriveRecord*>{b, a}));
  db.UnlinkDriveFromLogicalDrive(*a, nullptr);  // its own logical drive
  EXPECT_EQ(Members(l), std::vector<PhysicalDriveRecord*>{b});
  EXPECT_EQ(a->logicalDrive, l);
  db.UnlinkDriveFromLogicalDrive(*a, l);  // not linked any more: nothing
  db.UnlinkDriveFromController(*a);
  EXPECT_EQ(a->controller, nullptr);
  ASSERT_EQ(c->drives.size(), 1u);
  // The lookup compares the controller number through the drive's reference, so a drive without a
  // controller is not found, although it is still in physicalDriveList.
  EXPECT_EQ(db.FindPhysicalDrive(0, 0, 0), nullptr);
  EXPECT_EQ(db.FindPhysicalDrive(0, 0, 1), b);
  b->memberIndex = 1;
  EXPECT_EQ(db.FindMemberDrive(0, 1), b);
  // The search goes by the drive's reference and memberIndex, not by the member list. Drive a was
  // unlinked but keeps its reference and its zero-filled index 0, so it still matches.
  EXPECT_EQ(db.FindMemberDrive(0, 0), a) << "a still names logical drive 0";
  EXPECT_EQ(db.FindMemberDrive(1, 1), nullptr);
}

TEST_F(ConfigDatabaseTest, ClearWithoutControllersLeavesNoDriveLinks) {
  db.ircdVersion.majorVersion = 3;
  ControllerRecord* c = Controller(0);
  auto ch = db.NewRecord<ChannelRecord>();
  ASSERT_TRUE(db.AddChannel(*c, std::move(ch)));
  PhysicalDriveRecord* a = Drive(c, 0, 0);
  PhysicalDriveRecord* b = Drive(c, 0, 1);
  SpanRecord* s = Span({a, b});
  LogicalDriveRecord* l = Logical(0);
  l->controller = c;
  PutOnSpan(l, s);
  ASSERT_EQ(db.RebuildMembership(), 0);
  db.SetPartners(*a, *b);

  // Keeps the controller and its channels, so c stays valid, while a, b, s and l are freed and
  // must not be used below.
  db.ClearDatabase(false);
  EXPECT_TRUE(db.logicalDriveList.empty());
  EXPECT_TRUE(db.spanList.empty());
  EXPECT_TRUE(db.physicalDriveList.empty());
  ASSERT_EQ(db.FindController(0), c);
  EXPECT_EQ(c->channels.size(), 1u);
  EXPECT_TRUE(c->drives.empty()) << "links to freed drives would dangle";

  // A recreate builds again on the same controller.
  PhysicalDriveRecord* again = Drive(c, 0, 0);
  EXPECT_EQ(c->drives.head()->drive, again);
  db.ClearDatabase(true);
  EXPECT_TRUE(db.controllerList.empty());
  EXPECT_TRUE(db.physicalDriveList.empty());
}

TEST_F(ConfigDatabaseTest, AllocationFailureIsAResultAndChangesNothing) {
  ControllerRecord* c = Controller(0);
  LogicalDriveRecord* l = Logical(0);
  PhysicalDriveRecord* d = Drive(c, 0, 0);
  db.FailAllocationsAfter(0);
  EXPECT_EQ(db.NewRecord<SpanRecord>(), nullptr);
  EXPECT_EQ(db.AddLogicalDrive(db.NewRecord<LogicalDriveRecord>()), nullptr);
  EXPECT_EQ(db.LinkDriveToLogicalDrive(*d, *l), nullptr);
  EXPECT_EQ(d->logicalDrive, nullptr);
  EXPECT_TRUE(l->members.empty());
  EXPECT_EQ(db.logicalDriveList.size(), 1u);

  // Allocation has to work again before the builders are used, as they write into the new record
  // straight away.
  db.FailAllocationsAfter(-1);
  db.ircdVersion.majorVersion = 3;
  PhysicalDriveRecord* e = Drive(c, 0, 1);
  SpanRecord* s = Span({d, e});
  PutOnSpan(l, s);
  // Two member links are needed, for d and e: the first uses up the one allowed allocation and the
  // second gets null, so the rebuild answers -1 with membership incomplete. Running it again
  // starts from empty member lists, which is why d does not appear twice.
  db.FailAllocationsAfter(1);  // the first member link, not the second
  EXPECT_EQ(db.RebuildMembership(), -1);
  db.FailAllocationsAfter(-1);
  EXPECT_EQ(db.RebuildMembership(), 0);
  EXPECT_EQ(Members(l), (std::vector<PhysicalDriveRecord*>{d, e}));
}

TEST_F(ConfigDatabaseTest, PartnersStayMutual) {
  ControllerRecord* c = Controller(0);
  PhysicalDriveRecord* a = Drive(c, 0, 0);
  PhysicalDriveRecord* b = Drive(c, 0, 1);
  PhysicalDriveRecord* x = Drive(c, 1, 0);
  db.SetPartners(*a, *b);
  // Giving a new partner to a must first release b, or b would go on naming a drive that no longer
  // names it back.
  db.SetPartners(*a, *x);
  EXPECT_EQ(b->partner, nullptr);
  EXPECT_EQ(x->partner, a);
  db.ClearPartner(*x);
  EXPECT_EQ(a->partner, nullptr);
}

TEST(LogicalDriveRecordTest, DevicePathAlwaysKeepsItsTerminator) {
  LogicalDriveRecord l;
  l.SetDevicePath("/dev/sdb");
  EXPECT_EQ(l.DevicePath(), "/dev/sdb");
  // Of the 40 characters, 31 are kept at indexes 0 to 30, and index 31 holds the terminator. A
  // longer path is cut without an error.
  l.SetDevicePath(std::string(40, 'x'));
  EXPECT_EQ(l.DevicePath().size(), 31u);
  EXPECT_EQ(l.devicePath[31], '\0');
}

TEST(PhysicalDriveRecordTest, MediaErrorCountIsLittleEndianAtOffset11) {
  PhysicalDriveRecord d;
  // The low byte comes first: 0x34 + 0x12 * 256 = 0x1234. Reading the two bytes the other way
  // round would give 0x3412.
  d.errorLog[11] = 0x34;
  d.errorLog[12] = 0x12;
  EXPECT_EQ(d.mediaErrorCount(), 0x1234);
}

}  // namespace
}  // namespace orvik
