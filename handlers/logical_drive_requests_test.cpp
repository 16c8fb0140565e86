// Group 1: logical-drive requests against hand-built records and the
// recording driver.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Bin;
using test::Fail;
using test::Ip;
using test::Nr;
using test::Ok;
using test::Text;
using test::V3;
using test::Word;

// Parallel ATA controller 0, IRCD 3: RAID 1 logical drive 0 on drives 0 and
// 1 (span 0), RAID 0 logical drive 1 on drive 3 (span 1, start 2048), a
// spare pool record holding the hot spare, drive 2.
class LogicalDriveRequestsTest : public ::testing::Test {
 protected:
  // Drives come first because the logical drives take pointers to them, and the spans come last
  // because they link both. The order of the logical drives matters too, since requests by
  // position depend on it.
  void SetUp() override {
    ControllerRecord& c = w.AddController();
    d0 = &w.AddDrive(c, 0, 0, kDriveOnline);
    d1 = &w.AddDrive(c, 0, 1, kDriveOnline);
    d2 = &w.AddDrive(c, 1, 0, kDriveHotSpare);
    d3 = &w.AddDrive(c, 1, 1, kDriveOnline);
    w.db.SetPartners(*d0, *d1);
    ld0 = &w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {d0, d1});
    // The size text divides by 1024: 79998976 / 1024 = 78124, shown as "78124 MB".
    ld0->size = 79998976;
    ld0->stripeSize = 64;
    // The last figure has four different bytes, so a wrong byte order in the reply shows.
    ld0->lastResult = {1, 2, 0x01020304};
    ld1 = &w.AddLogicalDrive(1, kKindRaid0, kLogicalDriveOptimal, {d3});
    ld1->size = 40000000;
    ld1->stripeSize = 128;
    // The pool is an ordinary entry of the logical drive list. It makes the count 3 and is found
    // at position 2 under the number 999. It gets no span, so its start reads 0.
    pool = &w.AddLogicalDrive(kSparePoolNumber, SPARE_POOL_KIND, 0, {d2});
    w.AddSpan(0, {d0, d1}, {ld0});
    // Logical drive 1 gets a start other than 0, which tells a real start from the 0 of a record
    // without spans.
    w.AddSpan(1, {d3}, {ld1}, 2048);
  }
  Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.logicalDrives, code, words);
  }

  test::HandlerWorld w;
  PhysicalDriveRecord *d0, *d1, *d2, *d3;
  LogicalDriveRecord *ld0, *ld1, *pool;
};

struct Case {
  const char* what;
  int32_t code;
  std::vector<int32_t> words;
  Answer expected;
};

// Spells out expected replies low byte first: {1, 2} becomes 01 00 00 00 02 00 00 00.
Bytes Le32s(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t v : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

// Covers the plain answers, including missing, unknown and negative parameters. In the status row
// the last four bytes are FF because no remaining time was set on the record.
TEST_F(LogicalDriveRequestsTest, AnswersEachCode) {
  const Case cases[] = {
      {"size text", GET_LOGICAL_DRIVE_SIZE_TEXT, {0}, Text("78124 MB")},
      {"spare pool size: 1-byte empty text", GET_LOGICAL_DRIVE_SIZE_TEXT, {999}, Text("")},
      {"no data", GET_LOGICAL_DRIVE_SIZE_TEXT, {}, Ip()},
      {"no such number", GET_LOGICAL_DRIVE_SIZE_TEXT, {7}, Ip()},
      {"number at position 2", GET_LOGICAL_DRIVE_NUMBER, {2}, Word(999)},
      {"position = count", GET_LOGICAL_DRIVE_NUMBER, {3}, Ip()},
      {"negative position", GET_LOGICAL_DRIVE_NUMBER, {-5}, Ip()},
      {"raid text", GET_LOGICAL_DRIVE_RAID_TEXT, {1}, Text("Raid 0")},
      {"name", GET_LOGICAL_DRIVE_NAME, {0}, Text("Logical Drive#0")},
      {"spare pool name", GET_LOGICAL_DRIVE_NAME, {999}, Text("Sparepool")},
      {"count includes the spare pool", GET_LOGICAL_DRIVE_COUNT, {}, Word(3)},
      {"state text", GET_LOGICAL_DRIVE_STATE_TEXT, {0}, Text("Optimal")},
      {"reserved 108", RESERVED_108, {0}, Nr()},
      {"optimal mirror: check, init, delete",
       GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS,
       {0},
       Word(0b1101)},
      {"kind", GET_LOGICAL_DRIVE_KIND, {999}, Word(8)},
      {"members", GET_LOGICAL_DRIVE_MEMBERS, {0}, Text("0;1")},
      {"stripe text", GET_LOGICAL_DRIVE_STRIPE_TEXT, {0}, Text("64 KB")},
      {"spare pool stripe text", GET_LOGICAL_DRIVE_STRIPE_TEXT, {999}, Text("")},
      {"stripe size", GET_LOGICAL_DRIVE_STRIPE_SIZE, {1}, Word(128)},
      {"spare pool stripe size", GET_LOGICAL_DRIVE_STRIPE_SIZE, {999}, Word(0)},
      {"status, nothing running",
       GET_LOGICAL_DRIVE_STATUS,
       {0},
       Bin({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"size", GET_LOGICAL_DRIVE_SIZE, {1}, Word(40000000)},
      {"reserved 154", RESERVED_154, {0}, Fail()},
      {"last result", GET_LAST_OPERATION_RESULT, {0}, Bin(Le32s({1, 2, 0x01020304}))},
      {"drives per span, RAID 1", GET_DRIVES_PER_SPAN, {0}, Word(2)},
      {"drives per span, RAID 0: members", GET_DRIVES_PER_SPAN, {1}, Word(1)},
      {"drives per span, spare pool", GET_DRIVES_PER_SPAN, {999}, Word(0)},
      {"span count, RAID 1", GET_SPAN_COUNT, {0}, Word(1)},
      {"span count, spare pool", GET_SPAN_COUNT, {999}, Word(0)},
      {"reserved 164", RESERVED_164, {}, Fail()},
      {"reserved 167", RESERVED_167, {}, Fail()},
      {"start on the first span", GET_LOGICAL_DRIVE_START, {1}, Word(2048)},
      {"start without spans", GET_LOGICAL_DRIVE_START, {999}, Word(0)},
      {"start, no parameter", GET_LOGICAL_DRIVE_START, {}, Ip()},
  };
  // The cases run against one world without a reset, so a code that starts or stops something does
  // not belong in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message request = test::Request(c.code);
    // Negative words go out as two's complement, so position -5 arrives as 0xFFFFFFFB and must not
    // match an entry.
    for (size_t i = 0; i < c.words.size(); ++i) StoreU32(request.data.data() + 4 * i, c.words[i]);
    // Without this length the words would not count as sent. An empty list gives 0, which is how
    // the "no data" case differs from asking for number 0.
    request.header.dataLength = uint32_t(4 * c.words.size());
    EXPECT_EQ(w.Ask(w.groups.logicalDrives, request), c.expected);
  }
}

TEST_F(LogicalDriveRequestsTest, Ircd2AnswersStartRequestBeforeLookingAtTheParameter) {
  w.db.ircdVersion.majorVersion = 2;
  // A missing parameter would normally be refused as invalid, so the version answer here proves
  // that the version is tested first.
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_START, {}), V3());
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_START, {1}), V3());
  // Initialization and deletion need IRCD 3.
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, {0}), Word(0b0001));
}

TEST_F(LogicalDriveRequestsTest, MountPointsAsTheDriverGivesThem) {
  // The backend has no mount points yet, and the expected answer is success without a text.
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_MOUNT_POINTS, {0}), Ok());
  w.backend->mountPoints = "/data;/home";
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_MOUNT_POINTS, {0}), Text("/data;/home"));
}

TEST_F(LogicalDriveRequestsTest, DegradedMirrorAllowsRebuildNotCheck) {
  ld0->state = kLogicalDriveDegraded;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Degraded"));
  Answer mask = Ask(GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, {0});
  // An assertion that ends the test, because the lines below read the first byte of the reply.
  ASSERT_EQ(mask.data.size(), 4u);
  // Bit 1 is the rebuild and bit 0 the check. A degraded mirror swaps the two compared with an
  // optimal one.
  EXPECT_TRUE(mask.data[0] & 0b10);
  EXPECT_FALSE(mask.data[0] & 0b01);
}

TEST_F(LogicalDriveRequestsTest, StateTextNamesTheRunningOperation) {
  ld0->rebuildRunning = 1;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Optimal, Rebuilding"));
  ld0->rebuildRunning = 0;
  // The value 2 shows that any nonzero flag counts as running, not just 1.
  ld0->checkRunning = 2;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Optimal, Check Consistency"));
  ld0->checkRunning = 0;
  // A running initialization is not named in the text, although the status reply does report it.
  ld0->initRunning = 1;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Optimal"));
}

TEST_F(LogicalDriveRequestsTest, StatusCarriesOperationProgressAndTimeLeft) {
  ld0->checkRunning = 1;
  ld0->progress = 37;
  ld0->secondsRemaining = 600;
  // The first word holds the state in its low byte, the operation in the next and the progress in
  // the upper half. Optimal is 0, a check is 4 and the progress is 37, so the bytes are 00 04 25
  // 00.
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATUS, {0}), Bin(Le32s({37u * 65536 + 4 * 256, 600})));
  ld0->checkRunning = 0;
  // The same record with the operation changed to 5 for an initialization; progress and time left
  // stay as they were.
  ld0->initRunning = 1;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATUS, {0}), Bin(Le32s({37u * 65536 + 5 * 256, 600})));
}

TEST_F(LogicalDriveRequestsTest, RebuildStatusShowsTheMirrorOnTheSameSpan) {
  // A second logical drive on span 0 rebuilds along with logical drive 0,
  // whose progress is the one reported.
  LogicalDriveRecord& ld2 = w.AddLogicalDrive(2, kKindRaid1, kLogicalDriveDegraded, {});
  // The link is kept on both sides, so each direction needs its own call. The status follows the
  // one from the logical drive to its span.
  w.db.LinkSpanToLogicalDrive(*w.db.spanList.head(), ld2);
  w.db.LinkLogicalDriveToSpan(ld2, *w.db.spanList.head());
  ld0->progress = 10;
  ld2.progress = 70;
  ld2.rebuildRunning = 1;
  // From logical drive 2 the path leads over span 0 and its first drive, d0, to logical drive 0.
  // The reply thus shows progress 10 and not 70, while the state, 2 for degraded, is still that of
  // logical drive 2.
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATUS, {2}), Bin(Le32s({2u | 3u << 8 | 10u << 16, 0xFFFFFFFF})));
  // Without spans, its own progress.
  pool->rebuildRunning = 1;
  // The pool has no span to follow, so its own 55 is expected.
  pool->progress = 55;
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_STATUS, {999}), Bin(Le32s({3u << 8 | 55u << 16, 0xFFFFFFFF})));
}

TEST_F(LogicalDriveRequestsTest, ConsistencyCheckStartAndStop) {
  // RAID 0: refused before the driver is asked.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(START_CONSISTENCY_CHECK, {1}), Fail()); }).empty());
  EXPECT_EQ(Ask(START_CONSISTENCY_CHECK, {5}), Ip());
  EXPECT_EQ(Ask(STOP_CONSISTENCY_CHECK, {0}), Fail());  // nothing runs
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_CONSISTENCY_CHECK, {0}), Ok()); }),
            std::vector<std::string>{"StartConsistencyCheck"});
  // The start itself has to set the flag, since the refusal of a second start and the success of
  // the stop both depend on it.
  EXPECT_NE(ld0->checkRunning, 0u);
  // Running now, so a second start is refused.
  EXPECT_EQ(Ask(START_CONSISTENCY_CHECK, {0}), Fail());
  EXPECT_EQ(Ask(STOP_CONSISTENCY_CHECK, {0}), Ok());
  EXPECT_EQ(ld0->checkRunning, 0u);

  // The stop above has cleared the flag, so this start passes the rule and fails because of the
  // driver's result.
  w.backend->results["StartConsistencyCheck"] = -1;
  EXPECT_EQ(Ask(START_CONSISTENCY_CHECK, {0}), Fail());
}

TEST_F(LogicalDriveRequestsTest, RebuildSuccessIsJudgedByTheRunningFlag) {
  // Optimal mirror: the driver is asked anyway and refuses.
  w.backend->results["StartRebuild"] = -3;
  // The recorded call shows that a rebuild is not refused beforehand, unlike a check on RAID 0.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_REBUILD, {0}), Fail()); }),
            std::vector<std::string>{"StartRebuild"});
  EXPECT_EQ(ld0->rebuildRunning, 0u);
  w.backend->results.clear();
  ld0->state = kLogicalDriveDegraded;
  EXPECT_EQ(Ask(START_REBUILD, {0}), Ok());
  EXPECT_EQ(ld0->operationOrigin, 0u);  // a client's start
  w.backend->results["StopRebuild"] = -1;
  // A failed stop must leave the rebuild running, so that the second stop below still has
  // something to end.
  EXPECT_EQ(Ask(STOP_REBUILD, {0}), Fail());
  w.backend->results.clear();
  EXPECT_EQ(Ask(STOP_REBUILD, {0}), Ok());
  EXPECT_EQ(Ask(STOP_REBUILD, {9}), Ip());
}

TEST_F(LogicalDriveRequestsTest, InitializationKindFollowsTheFastInitSetting) {
  using Calls = std::vector<std::string>;
  (*w.backend->settings)[3] = 0x20;  // fast initialization on
  // The recorded calls give the order: the settings are read first, then the start goes out with
  // the kind chosen from them.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_INITIALIZATION, {0}), Ok()); }),
            (Calls{"ReadControllerSettings", "StartInitialization fast"}));
  // The settings are still read for this request, but the running flag from the first start makes
  // it fail.
  EXPECT_EQ(Ask(START_INITIALIZATION, {0}), Fail());  // already running
  EXPECT_EQ(Ask(STOP_INITIALIZATION, {0}), Ok());
  EXPECT_EQ(Ask(STOP_INITIALIZATION, {0}), Fail());  // nothing runs

  (*w.backend->settings)[3] = 0xDF;  // every bit but the fast one
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_INITIALIZATION, {1}), Ok()); }),
            (Calls{"ReadControllerSettings", "StartInitialization full"}));

  w.backend->settings.reset();  // unreadable: fast
  // The start above left the flag set on logical drive 1, and a running initialization would
  // refuse the next start.
  ld1->initRunning = 0;
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_INITIALIZATION, {1}), Ok()); }),
            (Calls{"ReadControllerSettings", "StartInitialization fast"}));

  // The setting is read before the parameter is looked at.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_INITIALIZATION, {}), Ip()); }),
            Calls{"ReadControllerSettings"});

  ld1->initRunning = 0;
  // With the flag cleared, the offline state is the one thing left that can refuse the start.
  ld1->state = kLogicalDriveOffline;
  EXPECT_EQ(Ask(START_INITIALIZATION, {1}), Fail());
  ld1->state = kLogicalDriveOptimal;
  // Results are looked up by the recorded call text, which includes the kind. The settings are
  // still unreadable, so the start is a fast one and the key has to say so.
  w.backend->results["StartInitialization fast"] = -1;
  EXPECT_EQ(Ask(START_INITIALIZATION, {1}), Fail());
}

}  // namespace
}  // namespace orvik
