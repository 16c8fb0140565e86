// The proposal rules: free regions, kinds, sizes, thresholds, numbers and
// states of new logical drives.
#include "handlers/proposals.h"

#include <gtest/gtest.h>

#include "database/drive_selection.h"
#include "handlers/testing/handler_world.h"

namespace orvik {
namespace {

constexpr uint32_t k80GiB = 83886080;  // KiB

ProposalRequest Request(uint8_t mode, DriveCodes group1, DriveCodes group2 = kNoDriveCodes) {
  ProposalRequest r;
  r.mode = mode;
  r.group1 = group1;
  r.group2 = group2;
  return r;
}

// State, stripe and drives per span keep their defaults, so a test that compares whole entries has
// to set the ones it expects to differ.
ImageEntry Entry(uint32_t number, uint32_t kind, uint32_t start, uint32_t size, DriveCodes codes,
                 uint8_t span = 0) {
  ImageEntry e;
  e.number = number;
  e.kind = kind;
  e.start = start;
  e.size = size;
  e.firstSpan = codes;
  e.secondSpan = kNoDriveCodes;
  e.firstSpanNumber = span;
  e.secondSpanNumber = kNoSpanNumber;
  return e;
}

// Keeps the entry count in step with the array; callers must not add more entries than the image
// holds.
void AddEntry(ProposalRequest& r, const ImageEntry& e) {
  r.image.entries[r.image.entryCount++] = e;
}

// Holds one world whose database the tests fill. Drives adds a new controller on each call, so a
// test calls it once, and the codes 0 to 3 then name the drives in the order of their sizes.
class ProposalsTest : public ::testing::Test {
 protected:
  // Drives at positions 0 to 3 of controller 0 with these sizes.
  void Drives(std::initializer_list<uint32_t> sizes, uint32_t state = kDriveReady) {
    ControllerRecord& c = w.AddController();
    uint8_t p = 0;
    for (uint32_t size : sizes) {
      // Positions 0 to 3 become channel/device 0/0, 0/1, 1/0 and 1/1.
      w.AddDrive(c, p / 2, p % 2, state, size);
      ++p;
    }
  }
  // Records a failure on a refusal but hands back an empty list, so the calling test can go on.
  // Tests that expect a refusal call ProposeLogicalDrives directly.
  std::vector<ImageEntry> Propose(const ProposalRequest& r, bool add = false) {
    auto list = ProposeLogicalDrives(w.db, r, add);
    EXPECT_TRUE(list.has_value());
    return list.value_or(std::vector<ImageEntry>{});
  }
  test::HandlerWorld w;
};

// 83886080 is a multiple of 4096, so rounding takes nothing away and the expected sizes are plain
// multiples of one drive: two for the RAID 0 pair, one for its mirror, three for the group of
// three.
TEST_F(ProposalsTest, TwoDrivesGetRaid0ThenRaid1AndThreeOnlyRaid0) {
  Drives({k80GiB, k80GiB, k80GiB});
  const auto two = Propose(Request(1, {0, 1, 0xFF, 0xFF}));
  ASSERT_EQ(two.size(), 2u);
  ImageEntry raid0 = Entry(0, kKindRaid0, 0, 2 * k80GiB, {0, 1, 0xFF, 0xFF});
  raid0.stripe = 4096;
  raid0.drivesPerSpan = 2;
  ImageEntry raid1 = raid0;
  raid1.kind = kKindRaid1;
  raid1.size = k80GiB;
  EXPECT_EQ(two[0], raid0);
  EXPECT_EQ(two[1], raid1);

  const auto three = Propose(Request(1, {0, 1, 2, 0xFF}));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].kind, kKindRaid0);
  EXPECT_EQ(three[0].size, 3 * k80GiB);
  EXPECT_EQ(three[0].drivesPerSpan, 3u);
}

TEST_F(ProposalsTest, FullImageOrTwoGroupsOverAnExistingOneProposeNothing) {
  Drives({k80GiB, k80GiB, k80GiB, k80GiB});
  // Drives 2 and 3 carry no entry, so the empty answer comes from the eight entries in the image
  // and not from a lack of space.
  ProposalRequest full = Request(1, {2, 3, 0xFF, 0xFF});
  for (uint32_t n = 0; n < 8; ++n) AddEntry(full, Entry(n, kKindRaid1, 0, 409600, {0, 1, 0xFF}));
  EXPECT_TRUE(Propose(full).empty());

  // Again the chosen drives are free; the single existing entry is what rules out RAID 10.
  ProposalRequest twoGroups = Request(2, {2, 0xFF, 0xFF, 0xFF}, {3, 0xFF, 0xFF, 0xFF});
  AddEntry(twoGroups, Entry(0, kKindRaid1, 0, 409600, {0, 1, 0xFF, 0xFF}));
  EXPECT_TRUE(Propose(twoGroups).empty());
}

// An existing RAID 1 entry leaves exactly the tail of drive 0 free.
TEST_F(ProposalsTest, FreeTailBelow64MiBIsNotOffered) {
  // The entry takes 344064 KiB, leaving 65535 or 65536. The first rounds down to 61440 and misses
  // the minimum; the second meets it exactly and is offered as RAID 0 and as RAID 1.
  struct Case {
    uint32_t driveKiB;
    size_t proposals;
  } cases[] = {{344064 + 65535, 0}, {344064 + 65536, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.driveKiB);
    // A new world for each case, since both cases put their drives at the same positions with
    // different sizes.
    test::HandlerWorld fresh;
    ControllerRecord& c = fresh.AddController();
    fresh.AddDrive(c, 0, 0, kDriveOnline, k.driveKiB);
    fresh.AddDrive(c, 0, 1, kDriveOnline, k.driveKiB);
    ProposalRequest r = Request(1, {0, 1, 0xFF, 0xFF});
    // 344067 KiB is normalized to 344064: the entry ends at sector 688127.
    AddEntry(r, Entry(0, kKindRaid1, 0, 344067, {0, 1, 0xFF, 0xFF}, 4));
    const auto list = ProposeLogicalDrives(fresh.db, r, false);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), k.proposals);
    if (k.proposals == 0) continue;
    EXPECT_EQ((*list)[0].start, 688128u);
    // The RAID 0 size is the total over both drives, while the RAID 1 size below is one drive's
    // share.
    EXPECT_EQ((*list)[0].size, 2 * 65536u);
    EXPECT_EQ((*list)[1].size, 65536u);
    EXPECT_EQ((*list)[0].number, 1u);           // the lowest number not in the image
    EXPECT_EQ((*list)[0].firstSpanNumber, 5u);  // after the last entry's span
  }
}

// The 36000 KiB drive in the second group rounds to 32768, which is below the RAID 0 and RAID 1
// minimum and still offered. Sizing by the first group would show: 40000 rounds to 36864 and would
// give 73728.
TEST_F(ProposalsTest, Raid10HasNoThresholdAndSizesBySmallerGroup) {
  Drives({40000, 40000, 36000, 50000});
  const auto list = Propose(Request(2, {0, 1, 0xFF, 0xFF}, {2, 3, 0xFF, 0xFF}));
  ASSERT_EQ(list.size(), 1u);
  ImageEntry want = Entry(0, kKindRaid10, 0, 32768 * 2, {0, 1, 0xFF, 0xFF}, 0);
  want.secondSpan = {2, 3, 0xFF, 0xFF};
  want.secondSpanNumber = 1;
  want.stripe = 4096;
  want.drivesPerSpan = 2;
  EXPECT_EQ(list[0], want);
}

TEST_F(ProposalsTest, AddFlagDerivesTheStateFromTheChosenDrives) {
  ControllerRecord& c = w.AddController();
  w.AddDrive(c, 0, 0, kDriveOnline, k80GiB);
  w.AddDrive(c, 0, 1, kDriveFailed, k80GiB);
  const auto list = Propose(Request(1, {0, 1, 0xFF, 0xFF}), true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].state, kLogicalDriveOffline);   // RAID 0 with a failed member
  EXPECT_EQ(list[1].state, kLogicalDriveDegraded);  // RAID 1 with one
  // Without the flag the state is left at its default, even though a chosen drive has failed.
  EXPECT_EQ(Propose(Request(1, {0, 1, 0xFF, 0xFF}), false)[1].state, 0u);
}

// Each case must give nullopt and not an empty list. They stop at different steps: the entry
// without codes at size rounding, the empty group at the code count, the unknown first-group code
// in FreeRegions, and the unknown second-group code while the RAID 10 entry is built.
TEST_F(ProposalsTest, RefusedRequests) {
  Drives({k80GiB, k80GiB});
  ProposalRequest noCodes = Request(1, {0, 1, 0xFF, 0xFF});
  AddEntry(noCodes, Entry(0, kKindRaid0, 0, 409600, kNoDriveCodes));
  struct Case {
    const char* name;
    ProposalRequest request;
  } cases[] = {
      {"no drive chosen", Request(1, kNoDriveCodes)},
      {"code without a drive", Request(1, {0, 3, 0xFF, 0xFF})},
      {"RAID 0 entry without codes", noCodes},
      {"second group names no drive", Request(2, {0, 0xFF, 0, 0}, {2, 0xFF, 0, 0})},
  };
  for (const Case& k : cases)
    EXPECT_FALSE(ProposeLogicalDrives(w.db, k.request, false).has_value()) << k.name;
}

TEST_F(ProposalsTest, FreeRegionsWalkAroundUsedOnesInOrder) {
  Drives({409600, 409600});
  ConfigurationImage image;
  image.entryCount = 3;
  // Listed out of order; the second overlaps the first and must not make
  // the walk go back.
  image.entries[0] = Entry(1, kKindRaid1, 400000, 40960, {1, 0, 0xFF, 0xFF});
  image.entries[1] = Entry(0, kKindRaid0, 100000, 204800, {0, 1, 0xFF, 0xFF});
  image.entries[2] = Entry(2, kKindRaid0, 150000, 8192, {0, 0xFF, 0xFF, 0xFF});
  // Called directly, so the entry sizes are used as they stand, without the rounding
  // ProposeLogicalDrives does first.
  const auto regions = FreeRegions(w.db, image, {0, 1, 0xFF, 0xFF});
  ASSERT_TRUE(regions.has_value());
  // The limit is 409600 * 2 = 819200 sectors. Entry 2 sits on one drive, so its 8192 KiB are 16384
  // sectors and end at 166383, inside entry 0; the next free stretch therefore starts at 304800,
  // after entry 0.
  const std::vector<DriveRegion> want = {
      {false, 0, 0, 99999},       {true, 0, 100000, 304799}, {true, 2, 150000, 166383},
      {false, 0, 304800, 399999}, {true, 1, 400000, 481919}, {false, 0, 481920, 819199},
  };
  EXPECT_EQ(*regions, want);
}

TEST_F(ProposalsTest, SmallestDriveAndNextNumber) {
  Drives({409600, 204800, 204800});
  // Codes 2 and 1 name drives of equal size. Getting position 2 shows that the order of the codes
  // breaks the tie, not the order of the drives.
  const SmallestDriveResult s = SmallestDrive(w.db, {0, 2, 1, 0xFF});
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.drive, FindDriveByPosition(w.db, 0, 2));  // the earlier of two equal
  EXPECT_FALSE(SmallestDrive(w.db, {0, 3, 0xFF, 0xFF}).ok);

  ConfigurationImage image;
  EXPECT_EQ(NextFreeLogicalDriveNumber(image), 0);
  // The numbers 0 and 2 leave a gap at 1, which must be preferred to 3.
  image.entryCount = 2;
  image.entries[0].number = 0;
  image.entries[1].number = 2;
  EXPECT_EQ(NextFreeLogicalDriveNumber(image), 1);
  image.entryCount = 8;
  for (uint32_t n = 0; n < 8; ++n) image.entries[n].number = n;
  EXPECT_EQ(NextFreeLogicalDriveNumber(image), 255);
}

}  // namespace
}  // namespace orvik
