/*
 * Compares event bodies byte by byte with expected tables, checks the drive code conversions in
 * both directions, and follows the start of an operation into the system log and the event ring.
 * The start text tests share a fixture whose log writes below a temporary root and whose drive
 * names come from a map that a test may change. They compare the logged lines, and where an event
 * is due, its body too.
 */
#include "log/operation_events.h"

#include <gtest/gtest.h>

#include <map>

#include "log/message_log.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

using Body = EventBody;

TEST(OperationEvents, BytesFollowTheEventTables) {
  struct Case {
    const char* what;
    Body body;
    Body expected;
  };
  // Byte 0 is the event type and byte 1 starts the type's own fields. For operations byte 1 is 3 *
  // phase + kind: a completed rebuild gives 9, an aborted one 6, a stopped initialization 5. The
  // rebuild and initialization rows pass drives or counts that must not appear in the result. The
  // error count 0x0102 shows the low byte stored first.
  const Case cases[] = {
      {"check completed, 2 errors, 5 mismatches",
       MakeOperationEvent(OperationKind::kCheck, OperationPhase::kCompleted, 1, 0x00, 0x02, 2, 5),
       {2, 10, 1, 0x00, 0x02, 2, 0, 5, 0, 0, 0}},
      {"rebuild completed keeps 0xFF for the logical drive",
       MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kCompleted, 7, 4, 6, 0x0102, 0),
       {2, 9, 0xFF, 4, 6, 0x02, 0x01, 0, 0, 0, 0}},
      {"rebuild aborted carries no counts",
       MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kAborted, 7, 4, 6, 9, 9),
       {2, 6, 0xFF, 4, 6, 0, 0, 0, 0, 0, 0}},
      {"initialization stopped",
       MakeOperationEvent(OperationKind::kInitialization, OperationPhase::kStopped, 3, 1, 2),
       {2, 5, 3, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"initialization completed",
       MakeOperationEvent(OperationKind::kInitialization, OperationPhase::kCompleted, 3, 1, 2, 4,
                          4),
       {2, 11, 3, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"hot spare inserted",
       MakePhysicalDriveInsertedEvent(5, 2, 13),
       {4, 5, 2, 13, 0xFF, 1, 0, 0, 0, 0, 0}},
      {"drive removed",
       MakePhysicalDriveRemovedEvent(5, 6, 0),
       {4, 5, 6, 0xFF, 0, 2, 0, 0, 0, 0, 0}},
      {"drive state change",
       MakePhysicalDriveStateEvent(1, 1, 2, 0),
       {4, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"logical drive degraded",
       MakeLogicalDriveStateEvent(2, 2, 0),
       {3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"logical drive deleted",
       MakeLogicalDriveDeletedEvent(2, 2),
       {3, 2, 4, 2, 0, 4, 0, 0, 0, 0, 0}},
      {"configuration cleared, none left",
       MakeConfigurationEvent(ConfigurationChange::kCleared, 0),
       {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"configuration written, 3 drives",
       MakeConfigurationEvent(ConfigurationChange::kWritten, 3),
       {3, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
      {"configuration added to",
       MakeConfigurationEvent(ConfigurationChange::kAdded, 2),
       {3, 1, 0, 3, 0, 3, 0, 0, 0, 0, 0}},
      {"drive errors", MakeDriveErrorsEvent(3, 0x01020304), {5, 3, 4, 3, 2, 1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, c.expected) << c.what;
}

TEST(OperationEvents, PositionCodesAndClientCodes) {
  EXPECT_EQ(DrivePositionCode(0, 0), 0);
  EXPECT_EQ(DrivePositionCode(0, 1), 1);
  EXPECT_EQ(DrivePositionCode(1, 0), 2);
  // Channel 5 and device 9 count as 1 each, giving 2 + 1 = 3.
  EXPECT_EQ(DrivePositionCode(5, 9), 3);
  // Only 1 and 3 change on bus type 1. Codes 4 and 6 pass through, so two inputs share each of
  // those results.
  const uint32_t serial[][2] = {{0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 4}, {6, 6}, {7, 7}};
  for (auto [in, out] : serial) {
    EXPECT_EQ(ToClientDriveCode(1, in), out) << in;
    // With bus type 0 the same inputs must come back unchanged.
    EXPECT_EQ(ToClientDriveCode(0, in), in) << in;
  }
  // The way back changes only 4 and 6; a 1 or 3 from a client is kept.
  const uint32_t back[][2] = {{4, 1}, {6, 3}, {1, 1}, {3, 3}, {2, 2}, {0, 0}};
  for (auto [in, out] : back) {
    EXPECT_EQ(FromClientDriveCode(1, in), out) << in;
    EXPECT_EQ(FromClientDriveCode(0, in), in) << in;
  }
}

class StartTextTest : public ::testing::Test {
 protected:
  std::string Logged() { return test::ReadFile(root / "syslog"); }
  DriveNameAt Names() {
    // Looks the name up at call time through this, so changes a test makes to names take effect.
    // The fixture must outlive the returned function.
    return [this](uint8_t a) -> std::optional<std::string> {
      auto it = names.find(a);
      if (it == names.end()) return std::nullopt;
      return it->second;
    };
  }

  // root is declared first because env takes its paths from it, and log in turn refers to env.
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "file:" + (root / "wall"), "file:" + (root / "syslog")}};
  MessageLog log{env};
  EventRing ring;
  std::map<uint8_t, std::string> names{
      {0, "Primary Master"}, {1, "Primary Slave"}, {2, "Secondary Master"}, {3, "Secondary Slave"}};
};

TEST_F(StartTextTest, StartEventsForRebuildAndCheck) {
  const uint8_t sources[] = {1, 0};
  const uint8_t targets[] = {2, 3};
  // Logical drive 4 is passed to both calls, but the rebuild event must carry 0xFF in its place
  // and only the check event carries 4.
  LogOperationStart(log, ring, 4, 'R', sources, targets, Names());
  LogOperationStart(log, ring, 4, 'C', sources, targets, Names());
  EXPECT_EQ(Logged(),
            "6 Rebuilding Source drive Primary Slave Primary Master, Target drive Secondary "
            "Master Secondary Slave\n"
            "6 Check Consistency Source drive Primary Slave Primary Master, Target drive "
            "Secondary Master Secondary Slave\n");
  // Stops the test here if an event is missing, since the lines below use the results of GetEvent
  // without testing them.
  ASSERT_EQ(ring.eventCounter(), 2u);
  EXPECT_EQ(ring.GetEvent(1)->body, (Body{2, 0, 0xFF, 1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ring.GetEvent(2)->body, (Body{2, 1, 4, 1, 2, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StartTextTest, UnknownDrivesLeaveThePairOutButTheEventIsPosted) {
  // Address 9 has no name, so the pair 9 and 2 is left out of the text while the pair 1 and 3
  // stays.
  const uint8_t sources[] = {9, 1};
  const uint8_t targets[] = {2, 3};
  LogOperationStart(log, ring, 0, 'R', sources, targets, Names());
  // Empty lists still give a log line, with nothing after the two labels, and an event with 0xFF
  // for both drives.
  LogOperationStart(log, ring, 0, 'R', {}, {}, Names());
  EXPECT_EQ(Logged(),
            "6 Rebuilding Source drive Primary Slave, Target drive Secondary Slave\n"
            "6 Rebuilding Source drive , Target drive \n");
  // The event names address 9 all the same, because it is built from the addresses and not from
  // the text.
  EXPECT_EQ(ring.GetEvent(1)->body, (Body{2, 0, 0xFF, 9, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ring.GetEvent(2)->body, (Body{2, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StartTextTest, LongListsAreCutAtWholePairsWithinTheirBuffers) {
  for (uint8_t a = 0; a < 32; ++a)
    names[a] = "Secondary Slave(Controller#" + std::to_string(a) + ")";
  std::vector<uint8_t> sources, targets;
  // Source names have 29 or 30 characters and target names 30. With the space after each, three
  // sources take 90 characters and three targets 93, so a fourth pair would pass the limit of 99
  // in both lists.
  for (uint8_t a = 0; a < 16; ++a) {
    sources.push_back(a);
    targets.push_back(uint8_t(a + 16));
  }
  LogOperationStart(log, ring, 0, 'R', sources, targets, Names());
  std::string line = Logged();
  // 13 is the length of "Source drive ", and the 15 used below that of ", Target drive ". The 16
  // also takes off the newline.
  size_t s = line.find("Source drive ") + 13, comma = line.find(", Target drive ");
  std::string src = line.substr(s, comma - s);
  std::string tgt = line.substr(comma + 15, line.size() - comma - 16);
  EXPECT_LE(src.size(), 99u);
  EXPECT_LE(tgt.size(), 99u);
  // Three 30-character names fit in each list; the fourth pair would not.
  EXPECT_EQ(src, names[0] + " " + names[1] + " " + names[2]);
  EXPECT_EQ(tgt, names[16] + " " + names[17] + " " + names[18]);
}

TEST_F(StartTextTest, MemberPairsTakeTheirDirectionFromTheSourceMask) {
  const std::string members[] = {"A", "B", "C", "D", "E"};
  // Pair 0 from its first member (bit 0), pair 1 reversed (bit 2 clear); E has no partner.
  LogOperationStartFromMembers(log, 'C', members, 0x1);
  // Mask 0x4 turns both directions round: bit 0 is clear, so B is the source for A, and bit 2 is
  // set, so C is the source for D.
  LogOperationStartFromMembers(log, 'R', members, 0x4);
  EXPECT_EQ(Logged(),
            "6 Check Consistency Source drive A D, Target drive B C\n"
            "6 Rebuilding Source drive B C, Target drive A D\n");
  // The member variant is not given a ring, so the fixture's ring must still be empty.
  EXPECT_EQ(ring.eventCounter(), 0u);
}

}  // namespace
}  // namespace orvik
