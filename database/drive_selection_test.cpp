/*
 * Tests the pairing, spare selection, source search, addressing and naming of drives on a real
 * ConfigDatabase filled by hand. The fixture's helpers build it in a fixed order: a controller,
 * then drives on it, then logical drives that link and pair those drives. Expected pairs are
 * written as addresses taken from the same drives, so most pairing tests do not depend on the
 * address scheme, which has its own table near the end. Sizes sit exactly at a limit or one below
 * it to pin the comparisons.
 */
#include "database/drive_selection.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "common/driver_kind.h"
#include "log/message_log.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

// The defaults describe an online drive without media errors on controller 0, so a test names just
// what differs. Designated initializers must follow the order of these fields.
struct DriveRow {
  uint32_t controller = 0;
  uint8_t channel = 0;
  uint8_t device = 0;
  uint32_t state = kDriveOnline;
  uint32_t size = 40000000;
  uint16_t mediaErrors = 0;
  uint8_t newlyInserted = 0;
};

class SelectionTest : public ::testing::Test {
 protected:
  ControllerRecord* Controller(uint32_t busType = kBusParallelAta) {
    auto c = db.NewRecord<ControllerRecord>();
    // Numbered by the list length before the insertion, so the first is 0, and counting starts
    // over after ClearDatabase(true).
    c->number = uint32_t(db.controllerList.size());
    c->busType = busType;
    return db.AddController(std::move(c));
  }
  PhysicalDriveRecord* Drive(const DriveRow& s) {
    auto d = db.NewRecord<PhysicalDriveRecord>();
    d->channel = s.channel;
    d->device = s.device;
    d->state = s.state;
    d->size = s.size;
    d->newlyInserted = s.newlyInserted;
    // The count goes into the raw error log, as the record has no plain field set here;
    // ComputeDrivePairs compares it through mediaErrorCount().
    StoreU16(d->errorLog.data() + kMediaErrorCountOffset, s.mediaErrors);
    // The lookup is dereferenced unchecked, so Controller() must have run for this number first.
    db.LinkDriveToController(*d, *db.FindController(s.controller));
    PhysicalDriveRecord* p = db.InsertPhysicalDrive(std::move(d));
    db.NumberPhysicalDrives();
    return p;
  }
  LogicalDriveRecord* Logical(uint32_t number, uint32_t kind, uint32_t state, uint32_t size,
                              std::initializer_list<PhysicalDriveRecord*> members,
                              uint32_t drivesPerSpan = 1) {
    auto ld = db.NewRecord<LogicalDriveRecord>();
    ld->number = number;
    ld->kind = kind;
    ld->state = state;
    ld->size = size;
    ld->drivesPerSpan = drivesPerSpan;
    LogicalDriveRecord* l = db.AddLogicalDrive(std::move(ld));
    for (PhysicalDriveRecord* m : members) db.LinkDriveToLogicalDrive(*m, *l);
    // Members pair up in list order.
    std::vector<PhysicalDriveRecord*> v(members);
    // Members 0 and 1 become partners, then 2 and 3. With an odd number the last one stays without
    // a partner, and an empty list pairs nothing.
    for (size_t i = 0; i + 1 < v.size(); i += 2) db.SetPartners(*v[i], *v[i + 1]);
    return l;
  }
  uint8_t Addr(const PhysicalDriveRecord* d) { return DriveAddress(db, *d); }
  // Expects success, so a case that should give -1 calls ComputeDrivePairs itself. The default
  // driver kind is not the classic one, which keeps spares to the source's own controller.
  std::vector<std::pair<uint8_t, uint8_t>> Pairs(LogicalDriveRecord* ld,
                                                 int kind = DRIVER_KIND_MP133) {
    DrivePairs p;
    EXPECT_EQ(ComputeDrivePairs(db, kind, *ld, &p), 0);
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (int i = 0; i < p.count; ++i) out.emplace_back(p.sources[size_t(i)], p.targets[size_t(i)]);
    return out;
  }

  DaemonFlags flags;
  // Declared after flags because it is constructed with them, and members are initialized in
  // declaration order.
  ConfigDatabase db{flags};
};

using PairList = std::vector<std::pair<uint8_t, uint8_t>>;

// Errors of 3 against 1 make the second drive the source, 1 against 3 the first, and the tie at 2
// also the first.
TEST_F(SelectionTest, CheckPairStartsFromTheDriveWithFewerMediaErrors) {
  struct Case {
    uint16_t errorsA, errorsB;
    bool sourceIsA;
  };
  for (Case c : {Case{3, 1, false}, Case{1, 3, true}, Case{2, 2, true}}) {
    // Clears controllers too, so that each case again starts with controller 0 and an empty drive
    // list.
    db.ClearDatabase(true);
    Controller();
    auto* a = Drive({.channel = 0, .mediaErrors = c.errorsA});
    auto* b = Drive({.channel = 1, .mediaErrors = c.errorsB});
    auto* ld = Logical(0, kKindRaid1, kLogicalDriveOptimal, 40000000, {a, b});
    PairList expected = {c.sourceIsA ? std::pair{Addr(a), Addr(b)} : std::pair{Addr(b), Addr(a)}};
    EXPECT_EQ(Pairs(ld), expected) << c.errorsA << " vs " << c.errorsB;
  }
}

// Both spares hold the required 30000000, so the smaller one wins although it comes later in the
// list. The flag of the drive that was not chosen must survive.
TEST_F(SelectionTest, DegradedPairGoesToTheSmallestSufficientSpare) {
  Controller();
  auto* a = Drive({.channel = 0, .device = 0});
  auto* b = Drive({.channel = 0, .device = 1, .state = kDriveFailed});
  auto* big = Drive({.channel = 1, .device = 0, .state = kDriveHotSpare, .newlyInserted = 1});
  auto* small = Drive(
      {.channel = 1, .device = 1, .state = kDriveHotSpare, .size = 30000000, .newlyInserted = 1});
  auto* ld = Logical(0, kKindRaid1, kLogicalDriveDegraded, 30000000, {a, b});
  ld->operationOrigin = 1;  // automatic: the failed partner is not a candidate
  EXPECT_EQ(Pairs(ld), (PairList{{Addr(a), Addr(small)}}));
  EXPECT_EQ(small->newlyInserted, 0);
  EXPECT_EQ(big->newlyInserted, 1);

  // Too small for the logical drive: the larger one is taken.
  small->size = 29999999;
  EXPECT_EQ(Pairs(ld), (PairList{{Addr(a), Addr(big)}}));
}

// Origin 1 refuses the failed partner unless it is newly inserted; origin 0 accepts it either way.
// With no other drive present, the sole possible target is that partner.
TEST_F(SelectionTest, AutomaticRebuildTakesAFailedDriveOnlyWhenNewlyInserted) {
  struct Case {
    uint32_t origin;
    uint8_t newlyInserted;
    bool paired;
  };
  for (Case c : {Case{1, 0, false}, Case{1, 1, true}, Case{0, 0, true}}) {
    db.ClearDatabase(true);
    Controller();
    auto* a = Drive({.channel = 0});
    auto* b = Drive({.channel = 1, .state = kDriveFailed, .newlyInserted = c.newlyInserted});
    auto* ld = Logical(0, kKindRaid1, kLogicalDriveDegraded, 40000000, {a, b});
    ld->operationOrigin = c.origin;
    PairList expected;
    if (c.paired) expected = {{Addr(a), Addr(b)}};
    EXPECT_EQ(Pairs(ld), expected) << c.origin << "/" << int(c.newlyInserted);
    // In the case 1/1 this shows that choosing the drive clears its flag; the other cases start at
    // 0 and must stay there.
    EXPECT_EQ(b->newlyInserted, 0) << c.origin << "/" << int(c.newlyInserted);
  }
}

// Each share is 80000000 / 2 = 40000000, which the spare's default size meets exactly. Once the
// first pair has it, the second pair finds its address among the chosen ones and is left out.
TEST_F(SelectionTest, Raid10WithTwoDegradedPairsAndOneSpareFillsOnlyTheFirst) {
  Controller();
  Controller();
  auto* a1 = Drive({.channel = 0, .device = 0});
  auto* b1 = Drive({.channel = 0, .device = 1, .state = kDriveFailed});
  auto* a2 = Drive({.channel = 1, .device = 0});
  auto* b2 = Drive({.channel = 1, .device = 1, .state = kDriveFailed});
  auto* spare = Drive({.controller = 1, .state = kDriveHotSpare});
  auto* ld = Logical(0, kKindRaid10, kLogicalDriveDegraded, 80000000, {a1, b1, a2, b2}, 2);
  // Marks the rebuild as automatic, so the failed partners, which are not newly inserted, cannot
  // serve as targets themselves.
  ld->operationOrigin = 1;
  // The spare is on another controller: only the classic driver may use it.
  EXPECT_EQ(Pairs(ld, DRIVER_KIND_MP133), PairList{});
  EXPECT_EQ(Pairs(ld, DRIVER_KIND_LINUX), (PairList{{Addr(a1), Addr(spare)}}));
}

// The rebuilding drive is listed before its online partner, so this also covers the order in which
// the second member is the source. The first pair is online on both sides and needs nothing, as
// the logical drive is not optimal.
TEST_F(SelectionTest, RebuildingPartnerIsTheTargetAndHealthyPairsOfADegradedDriveAreSkipped) {
  Controller();
  auto* a1 = Drive({.channel = 0, .device = 0});
  auto* b1 = Drive({.channel = 0, .device = 1});
  auto* a2 = Drive({.channel = 1, .device = 0, .state = kDriveRebuilding, .newlyInserted = 1});
  auto* b2 = Drive({.channel = 1, .device = 1});
  auto* ld = Logical(0, kKindRaid10, kLogicalDriveDegraded, 80000000, {a1, b1, a2, b2}, 2);
  EXPECT_EQ(Pairs(ld), (PairList{{Addr(b2), Addr(a2)}}));
  EXPECT_EQ(a2->newlyInserted, 0);
}

// With a count of 0 the spare must hold all 60000000; with 2 it must hold 30000000. Each limit is
// tried at its exact value and one below.
TEST_F(SelectionTest, ZeroShareCountRequiresTheWholeLogicalDriveInsteadOfDividing) {
  struct Case {
    uint32_t drivesPerSpan;
    uint32_t spareSize;
    bool chosen;
  };
  for (Case c : {Case{0, 59999999, false}, Case{0, 60000000, true}, Case{2, 30000000, true},
                 Case{2, 29999999, false}}) {
    db.ClearDatabase(true);
    Controller();
    auto* a = Drive({.channel = 0, .size = 30000000});
    // Offline rather than failed, so it is no candidate and the hot spare decides the result
    // alone.
    auto* b = Drive({.channel = 1, .state = kDriveOffline});
    auto* s = Drive({.channel = 1, .device = 1, .state = kDriveHotSpare, .size = c.spareSize});
    Logical(0, kKindRaid10, kLogicalDriveDegraded, 60000000, {a, b}, c.drivesPerSpan);
    EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP133, *a, 1, {}, 0), c.chosen ? s : nullptr)
        << c.drivesPerSpan << " " << c.spareSize;
  }
}

// Two failed drives of equal size are present, and the one belonging to the other array must not
// be overwritten.
TEST_F(SelectionTest, FailedMemberOfAnotherLogicalDriveIsNoTarget) {
  Controller();
  auto* a = Drive({.channel = 0, .device = 0});
  auto* b = Drive({.channel = 0, .device = 1, .state = kDriveFailed});
  auto* c = Drive({.channel = 1, .device = 0});
  auto* other = Drive({.channel = 1, .device = 1, .state = kDriveFailed});
  Logical(0, kKindRaid1, kLogicalDriveDegraded, 40000000, {a, b});
  Logical(1, kKindRaid1, kLogicalDriveDegraded, 40000000, {c, other});
  EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP, *a, 0, {}, 0), b) << "its own failed partner";
  // With its own partner already taken, nothing is left: the foreign failed drive stays excluded
  // even though restrictFailed is 0.
  const uint8_t chosen[] = {Addr(b)};
  EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP, *a, 0, chosen, 1), nullptr);
}

TEST_F(SelectionTest, SpanModelSizesByTheFurthestLogicalDriveAndTakesOnlyHotSpares) {
  // Switches ChooseSpareDrive to the span rules; the tests that leave the version alone run under
  // the older model.
  db.ircdVersion.majorVersion = 3;
  Controller();
  auto* a = Drive({.channel = 0});
  // Failed but newly inserted and large enough, so the older model would accept it as the first
  // candidate. The span model must ignore it.
  auto* b = Drive({.channel = 1, .state = kDriveFailed, .newlyInserted = 1});
  auto* tooSmall = Drive({.channel = 0, .device = 1, .state = kDriveHotSpare, .size = 5999999});
  auto* fits = Drive({.channel = 1, .device = 1, .state = kDriveHotSpare, .size = 6000000});
  auto span = db.AddSpan(db.NewRecord<SpanRecord>());
  db.LinkDriveToSpan(*a, *span);
  db.LinkDriveToSpan(*b, *span);
  auto* first = Logical(0, kKindRaid1, kLogicalDriveDegraded, 10000000, {a, b});
  // Has no members of its own and reaches the drives through the span alone, which the last check
  // of this test relies on.
  auto* second = Logical(1, kKindRaid1, kLogicalDriveDegraded, 5000000, {});
  // The second logical drive is the smaller one but starts further in, so it sets the requirement.
  // Both directions are linked, since one lookup goes from drive to logical drive and the other
  // from logical drive to its spans.
  for (auto [ld, start] : {std::pair{first, 0u}, std::pair{second, 2000000u}}) {
    db.LinkSpanToLogicalDrive(*span, *ld)->start = start;
    db.LinkLogicalDriveToSpan(*ld, *span);
  }
  EXPECT_EQ(RequiredSpanSize(db, *a), 6000000u);  // 5 000 000 + 2 000 000 sectors / 2
  EXPECT_EQ(RequiredSpanSize(db, *tooSmall), 0xFFFFFFFFu);
  EXPECT_EQ(FindMirroredLogicalDrive(db, *a), first);
  EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP133, *a, 0, {}, 0), fits);
  const uint8_t chosen[] = {Addr(fits)};
  EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP133, *a, 0, chosen, 1), nullptr);
  // The same list with a count of 0 excludes nothing, so the count and not the list length
  // decides.
  EXPECT_EQ(ChooseSpareDrive(db, DRIVER_KIND_MP133, *a, 0, chosen, 0), fits);
  // A logical drive on spans is paired through the mirrored one of its first span.
  EXPECT_EQ(Pairs(second), (PairList{{Addr(a), Addr(fits)}}));
}

TEST_F(SelectionTest, NonMirroredLogicalDriveHasNoPairs) {
  Controller();
  auto* a = Drive({.channel = 0});
  auto* ld = Logical(0, kKindRaid0, kLogicalDriveOptimal, 40000000, {a});
  DrivePairs p;
  // A stale count, to show that the result is reset even when the call fails.
  p.count = 5;
  EXPECT_EQ(ComputeDrivePairs(db, DRIVER_KIND_MP133, *ld, &p), -1);
  EXPECT_EQ(p.count, 0);
}

// Neither drive is online and the logical drive is optimal, so the search over degraded drives
// could not have found these; the partner link alone gives the answer, in both directions.
TEST_F(SelectionTest, RebuildSourceIsThePartnerWhateverItsState) {
  Controller();
  auto* a = Drive({.channel = 0, .state = kDriveOffline});
  auto* b = Drive({.channel = 1, .state = kDriveFailed});
  Logical(0, kKindRaid1, kLogicalDriveOptimal, 40000000, {a, b});
  EXPECT_EQ(FindRebuildSource(db, *b), a);
  EXPECT_EQ(FindRebuildSource(db, *a), b);
}

// The first degraded logical drive is skipped because its rebuild runs. The second is measured by
// its first member, whose 30000000 just fits the target.
TEST_F(SelectionTest, RebuildSourceWithoutPartnerComesFromTheFirstDegradedDriveThatFits) {
  Controller();
  auto* busyA = Drive({.channel = 0, .device = 0});
  auto* busyB = Drive({.channel = 0, .device = 1, .state = kDriveFailed});
  auto* a = Drive({.channel = 1, .device = 0, .size = 30000000});
  auto* b = Drive({.channel = 1, .device = 1, .state = kDriveFailed});
  // Belongs to no logical drive and has no partner, which is what sends FindRebuildSource into its
  // search.
  auto* target = Drive({.controller = 0, .channel = 2, .state = kDriveReady, .size = 30000000});
  Logical(0, kKindRaid1, kLogicalDriveDegraded, 40000000, {busyA, busyB})->rebuildRunning = 1;
  Logical(1, kKindRaid1, kLogicalDriveDegraded, 30000000, {a, b});
  // Both members have a partner; the first one whose partner failed is the source.
  EXPECT_EQ(FindRebuildSource(db, *target), a);
  // One less than the first member's size, so no logical drive fits any more.
  target->size = 29999999;
  EXPECT_EQ(FindRebuildSource(db, *target), nullptr);
}

// Address, position and name number the drives differently on serial ATA: channel 0 with device 1
// has address 4 and position 1 but is called PORT # 2. The table keeps the three from being mixed
// up.
TEST_F(SelectionTest, AddressesPositionsAndNames) {
  struct Case {
    uint32_t busType;
    uint32_t controller;  // a second controller exists when this is 1
    uint8_t channel, device;
    uint8_t address;
    uint8_t position;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, "Primary Master"},
      {0, 0, 0, 1, 1, 1, "Primary Slave"},
      {0, 0, 1, 0, 2, 2, "Secondary Master"},
      {0, 0, 1, 1, 3, 3, "Secondary Slave"},
      {0, 1, 0, 1, 5, 1, "Primary Slave(Controller#1)"},
      {1, 0, 0, 0, 0, 0, "PORT # 0"},
      {1, 0, 1, 0, 2, 2, "PORT # 1"},
      {1, 0, 0, 1, 4, 1, "PORT # 2"},
      {1, 1, 1, 1, 10, 3, "PORT # 3(Controller#1)"},
  };
  for (const Case& c : cases) {
    db.ClearDatabase(true);
    Controller(c.busType);
    // The name gets its controller suffix as soon as two controllers exist, so the other rows must
    // run with one.
    if (c.controller == 1) Controller(c.busType);
    auto* d = Drive({.controller = c.controller, .channel = c.channel, .device = c.device});
    EXPECT_EQ(Addr(d), c.address) << c.name;
    EXPECT_EQ(FindDriveByAddress(db, c.address), d) << c.name;
    EXPECT_EQ(PhysicalDriveDisplayName(db, *d), c.name);
    EXPECT_EQ(DrivePositionCode(*d), c.position) << c.name;
    EXPECT_EQ(FindDriveByPosition(db, c.controller, c.position), d) << c.name;
  }
  db.ClearDatabase(true);
  Controller();
  // The drive has position 3, so 17 finds it, while 16 stands for position 2 and finds nothing.
  auto* d = Drive({.channel = 1, .device = 1});
  EXPECT_EQ(FindDriveByPosition(db, 0, 17), d);
  EXPECT_EQ(FindDriveByPosition(db, 0, 16), nullptr);
  EXPECT_EQ(FindDriveByPosition(db, 1, 3), nullptr);
  // These records never enter the database, as the name depends on kind and number alone.
  LogicalDriveRecord pool, two;
  pool.kind = SPARE_POOL_KIND;
  two.number = 2;
  EXPECT_EQ(LogicalDriveDisplayName(pool), "Sparepool");
  EXPECT_EQ(LogicalDriveDisplayName(two), "Logical Drive#2");
}

TEST_F(SelectionTest, StartReportNamesTheDrivesAndPostsTheEvent) {
  test::TempRoot root;
  // Sends the log to a file in the temporary directory, so the exact text can be compared below.
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog log(env);
  EventRing ring;
  Controller();
  auto* a = Drive({.channel = 0});
  auto* b = Drive({.channel = 1});
  auto* ld = Logical(3, kKindRaid1, kLogicalDriveOptimal, 40000000, {a, b});
  DrivePairs p;
  ASSERT_EQ(ComputeDrivePairs(db, DRIVER_KIND_MP133, *ld, &p), 0);
  // Without media errors the first drive is the source. The member-based report that follows has a
  // mask of 0, and its expected text names the second drive as source.
  LogOperationStart(db, log, ring, *ld, 'C', p.sources, p.targets, p.count);
  LogOperationStartFromMembers(db, log, *ld, 'R', 0);
  EXPECT_EQ(test::ReadFile(root / "syslog"),
            "6 Check Consistency Source drive Primary Master, Target drive Secondary Master\n"
            "6 Rebuilding Source drive Secondary Master, Target drive Primary Master\n");
  // Two reports but one event, because the member-based report writes text only.
  ASSERT_EQ(ring.eventCounter(), 1u);
  EXPECT_EQ(ring.GetEvent(1)->body, (EventBody{2, 1, 3, 0, 2, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvik
