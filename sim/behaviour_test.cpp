// The behaviour model through driver requests: background operations on a
// manual clock, logical-drive states following their members, injected
// failures.
#include <gtest/gtest.h>

#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {
namespace {

// Runs the simulated driver through encoded requests and compares the decoded replies with
// expected wire values. A test loads a scenario into a fixture, alters drives by control command
// or request, starts a step, moves the manual clock and then reads status, progress or the
// 512-byte sector. Steps advance with that clock alone, so block counts and seconds are exact. The
// request wrapper keeps only a reference to the fixture, which must outlive it.
struct Status14 {
  uint32_t ldState[8];
  uint32_t driveState[4];
  uint32_t activity[8];
};

struct Progress10 {
  uint32_t total, done, mismatches, source, target, seconds, errors, completion;
};

class Driver {
 public:
  explicit Driver(SimFixture& f) : f_(f) {}

  Status14 Status() {
    Bytes b = CharRequest(14, 0, 118);
    EXPECT_EQ(f_.Char(b), 0);
    Status14 s{};
    // The payload starts at byte 62; inside it the logical-drive words begin at 2, the drive words
    // at 34 and the activity words at 66. ldState[1], for example, is read at 62 + 2 + 4 = 68.
    for (size_t i = 0; i < 8; ++i) {
      s.ldState[i] = Get32(b, 62 + 2 + 4 * i);
      s.activity[i] = Get32(b, 62 + 66 + 4 * i) & 0xFF;
    }
    for (size_t p = 0; p < 4; ++p) s.driveState[p] = Get32(b, 62 + 34 + 4 * p);
    return s;
  }
  Progress10 Progress(uint32_t ld) {
    Bytes b = CharRequest(10, 48, 48, U32s({ld}));
    EXPECT_EQ(f_.Char(b), 0);
    const size_t p = 62;
    // The braces fill Progress10 in declaration order, so reordering its fields would silently mix
    // up these values.
    return {Get32(b, p + 8),  Get32(b, p + 12), Get32(b, p + 16), Get32(b, p + 20),
            Get32(b, p + 24), Get32(b, p + 28), Get32(b, p + 32), Get32(b, p + 36)};
  }
  // Command 11; returns the ioctl result.
  int Step(uint32_t type, uint32_t source, uint32_t target, uint8_t id) {
    // Bytes not written below go out as zero. The result is returned unchecked because some tests
    // expect a refusal. Type 0 rebuilds, 1 checks and 3 stops.
    Bytes payload(39, 0);
    Put32(payload, 0, type);
    Put32(payload, 12, source);
    Put32(payload, 16, target);
    payload[20] = id;
    Bytes b = CharRequest(11, 39, 39, payload);
    return f_.Char(b);
  }
  Bytes Sector() {
    Bytes req(516, 0);
    Put32(req, 0, 516);
    Bytes b = CharRequest(125, 516, 516, req);
    EXPECT_EQ(f_.Char(b), 0);
    // The payload opens with a four-byte length, 516 = 4 + 512, so the sector starts at 62 + 4 =
    // 66.
    return Bytes(b.begin() + 66, b.begin() + 66 + 512);
  }

 private:
  SimFixture& f_;
};

TEST(BackgroundOperationTest, RebuildOntoHotSpareAdvancesAndCompletes) {
  SimFixture f("degraded_raid1_spare.json");
  Driver d(f);
  ASSERT_EQ(d.Status().ldState[0], 2u);
  ASSERT_EQ(d.Step(0, 0, 2, 0xFF), 0);

  Status14 s = d.Status();
  EXPECT_EQ(s.activity[0], 1u);
  EXPECT_EQ(s.driveState[2], 14u);
  EXPECT_EQ(s.driveState[1], 2u);  // the replaced member keeps its failed state
  EXPECT_EQ(s.ldState[0], 2u);
  Bytes sector = d.Sector();
  // The sector names drives 0 and 2 as the pair as soon as the rebuild starts, and position 2's
  // entry reads 0 although the status request still reports 14.
  EXPECT_EQ(sector[16 + 28], 0);
  EXPECT_EQ(sector[16 + 29], 16);  // position 2, as the sector writes it
  EXPECT_EQ(sector[406 + 8 * 1], 0xFF);
  EXPECT_EQ(sector[406 + 8 * 2], 0);

  f.Run({"speed", "1000000"});
  // At 1000000 blocks a second, 100 seconds give 100000000 blocks. The remaining 59997952 need
  // just under 60 more, so the next advance runs past the end and the finish, at 159.998 seconds,
  // is reported as 159.
  f.clock.Advance(100);
  Progress10 p = d.Progress(0);
  EXPECT_EQ(p.total, 159997952u);
  EXPECT_EQ(p.done, 100000000u);
  EXPECT_EQ(p.source, 0u);
  EXPECT_EQ(p.target, 2u);
  EXPECT_EQ(p.seconds, 100u);
  EXPECT_EQ(p.completion, 0u);

  f.clock.Advance(100);
  s = d.Status();
  EXPECT_EQ(s.activity[0], 0u);
  EXPECT_EQ(s.driveState[2], 0u);
  EXPECT_EQ(s.ldState[0], 0u);
  p = d.Progress(0);
  EXPECT_EQ(p.completion, 1u);
  EXPECT_EQ(p.done, p.total);
  EXPECT_EQ(p.seconds, 159u);  // when the last block was done, not when asked
}

TEST(BackgroundOperationTest, SwappedDriveMadeSpareIsRebuiltInPlace) {
  SimFixture f("degraded_raid1_spare.json");
  Driver d(f);
  f.Run({"remove-drive", "0", "1"});
  f.Run({"insert-drive", "0", "1"});
  Bytes spare = CharRequest(46, 4, 0, U32s({1}));
  ASSERT_EQ(f.Char(spare), 0);
  EXPECT_EQ(d.Status().driveState[1], 13u);
  ASSERT_EQ(d.Step(0, 0, 1, 0xFF), 0);
  f.clock.Advance(1000);
  Status14 s = d.Status();
  EXPECT_EQ(s.driveState[1], 0u);
  EXPECT_EQ(s.driveState[2], 13u);  // the other spare was not touched
  EXPECT_EQ(s.ldState[0], 0u);
  Bytes sector = d.Sector();
  EXPECT_EQ(sector[16 + 29], 1);
  EXPECT_EQ(sector[406 + 8 * 1], 0);
}

TEST(BackgroundOperationTest, StopStepEndsTheRebuild) {
  SimFixture f("degraded_raid1_spare.json");
  Driver d(f);
  ASSERT_EQ(d.Step(0, 0, 2, 0xFF), 0);
  f.clock.Advance(10);
  ASSERT_EQ(d.Step(3, 0, 2, 0xFF), 0);
  Status14 s = d.Status();
  EXPECT_EQ(s.activity[0], 0u);
  EXPECT_EQ(s.driveState[2], 14u);  // left to be paired again
  EXPECT_EQ(s.ldState[0], 2u);
  Progress10 p = d.Progress(0);
  // Completion 2 marks a step that ended early, against 1 for one that ran to its end. Ten seconds
  // at the default 1000000 blocks a second give the count below.
  EXPECT_EQ(p.completion, 2u);
  EXPECT_EQ(p.done, 10000000u);
  f.clock.Advance(1000);
  EXPECT_EQ(d.Progress(0).done, 10000000u);  // no longer advancing
}

TEST(BackgroundOperationTest, RaidTenIsOptimalOnlyAfterItsLastPair) {
  SimFixture f("raid10.json");
  Driver d(f);
  f.Run({"drive-state", "0", "1", "14"});
  f.Run({"drive-state", "0", "3", "14"});
  ASSERT_EQ(d.Status().ldState[0], 2u);
  // Drives 0 and 1 are one mirrored pair, 2 and 3 the other. This step restores the first pair
  // only, so drive 3, still in state 14, holds the logical drive at 2.
  ASSERT_EQ(d.Step(0, 0, 1, 0xFF), 0);
  f.clock.Advance(1000);
  Status14 s = d.Status();
  EXPECT_EQ(s.driveState[1], 0u);
  EXPECT_EQ(s.activity[0], 0u);
  EXPECT_EQ(s.ldState[0], 2u);
  ASSERT_EQ(d.Step(0, 2, 3, 0xFF), 0);
  EXPECT_EQ(d.Progress(0).total, 159997952u);  // one drive's share of the second span
  f.clock.Advance(1000);
  EXPECT_EQ(d.Status().ldState[0], 0u);
}

TEST(BackgroundOperationTest, CheckFindsMismatchesAndCorrectsThemWhenAsked) {
  SimFixture f;
  Driver d(f);
  f.Run({"mismatches", "0", "0", "3"});
  ASSERT_EQ(d.Step(1, 0, 1, 0), 0);
  EXPECT_EQ(d.Status().activity[0], 2u);
  EXPECT_EQ(d.Status().ldState[0], 0u);  // a check leaves the mirror whole
  f.clock.Advance(1000);
  Progress10 p = d.Progress(0);
  EXPECT_EQ(p.completion, 1u);
  EXPECT_EQ(p.mismatches, 3u);

  ASSERT_EQ(d.Step(1, 0, 1, 0), 0);  // not corrected: found again
  f.clock.Advance(1000);
  EXPECT_EQ(d.Progress(0).mismatches, 3u);

  Bytes options = CharRequest(3, 32, 0, U32s({5, 32, 0, 0, 0, 0, 1, 0}));
  ASSERT_EQ(f.Char(options), 0);
  // The first check after the option change corrects the planted mismatches; only a second one can
  // show that they are gone, so the count is read after that.
  ASSERT_EQ(d.Step(1, 0, 1, 0), 0);
  f.clock.Advance(1000);
  ASSERT_EQ(d.Step(1, 0, 1, 0), 0);
  f.clock.Advance(1000);
  EXPECT_EQ(d.Progress(0).mismatches, 0u);
}

TEST(BackgroundOperationTest, StepsThatCannotRunAreRefused) {
  SimFixture f;
  Driver d(f);
  EXPECT_EQ(d.Step(0, 0, 3, 0xFF), -1);  // optimal mirror: no member needs the ready drive
  EXPECT_EQ(d.Step(1, 0, 2, 0), -1);     // the spare is no member
  EXPECT_EQ(d.Step(0, 3, 2, 0xFF), -1);  // the source is in no mirror
  EXPECT_EQ(d.Step(7, 0, 1, 0), -1);     // no such step type
  ASSERT_EQ(d.Step(1, 0, 1, 0), 0);
  EXPECT_EQ(d.Step(1, 0, 1, 0), -1);    // one step per drive
  EXPECT_EQ(d.Step(3, 1, 3, 0xFF), 0);  // stopping: ends the step on the source
  EXPECT_EQ(d.Status().activity[0], 0u);
}

TEST(BackgroundOperationTest, FailedTargetAbortsAndRunningStartIsTakenOver) {
  SimFixture f("rebuild_running.json");
  Driver d(f);
  EXPECT_EQ(d.Status().activity[0], 1u);
  Progress10 p = d.Progress(0);
  // The scenario starts with the rebuild a quarter done, and no time passes before this read.
  EXPECT_EQ(p.done * 4, p.total);
  Bytes fail = CharRequest(42, 4, 0, U32s({2}));
  ASSERT_EQ(f.Char(fail), 0);
  Status14 s = d.Status();
  EXPECT_EQ(s.activity[0], 0u);
  EXPECT_EQ(s.driveState[2], 2u);
  EXPECT_EQ(d.Progress(0).completion, 2u);
}

TEST(LogicalDriveStateTest, FollowsItsMembers) {
  // Which members fail matters more than how many: in RAID 10, drives 1 and 3 lie in different
  // pairs and give 2, while 0 and 1 are a whole pair and give 3. RAID 0 has no second copy, so one
  // loss gives 3.
  struct Case {
    const char* scenario;
    std::vector<int> failed;
    uint32_t state;
  } cases[] = {
      {"default.json", {}, 0}, {"default.json", {1}, 2},   {"default.json", {0, 1}, 3},
      {"raid10.json", {3}, 2}, {"raid10.json", {1, 3}, 2}, {"raid10.json", {0, 1}, 3},
      {"raid0.json", {2}, 3},  {"pata_0680.json", {0}, 2},
  };
  for (const Case& c : cases) {
    SimFixture f(c.scenario);
    Driver d(f);
    for (int p : c.failed) {
      Bytes fail = CharRequest(42, 4, 0, U32s({uint32_t(p)}));
      ASSERT_EQ(f.Char(fail), 0);
    }
    EXPECT_EQ(d.Status().ldState[0], c.state) << c.scenario << " failed " << c.failed.size();
  }
  SimFixture f;
  Driver d(f);
  f.Run({"remove-drive", "0", "0"});
  EXPECT_EQ(d.Status().ldState[0], 2u);  // a missing member counts as lost
  Bytes restore = CharRequest(55, 8, 0, U32s({1, 0}));
  f.Run({"drive-state", "0", "1", "2"});
  EXPECT_EQ(d.Status().ldState[0], 3u);
  // Request 55 puts drive 1 back to state 0; drive 0 is still missing, so the result is 2, not 0.
  ASSERT_EQ(f.Char(restore), 0);
  EXPECT_EQ(d.Status().ldState[0], 2u);
}

TEST(DriveCommandTest, HotSpareAndTimedCommands) {
  SimFixture f;
  Driver d(f);
  Bytes spare = CharRequest(46, 4, 0, U32s({3}));
  ASSERT_EQ(f.Char(spare), 0);
  EXPECT_EQ(d.Status().driveState[3], 13u);
  EXPECT_EQ(d.Sector()[406 + 8 * 3], 13);
  Bytes member = CharRequest(46, 4, 0, U32s({0}));
  EXPECT_EQ(f.Char(member), -1);

  Bytes start = CharRequest(115, 37, 0, U32s({17}, 37));
  // Both requests carry the id 17 in their first word: 115 enters it in the World's timed
  // commands, 116 removes it.
  ASSERT_EQ(f.Char(start), 0);
  f.sim->WithWorld([](World& w) { EXPECT_EQ(w.timedCommands().count(17), 1u); });
  Bytes end = CharRequest(116, 37, 0, U32s({17}, 37));
  ASSERT_EQ(f.Char(end), 0);
  f.sim->WithWorld([](World& w) { EXPECT_EQ(w.timedCommands().count(17), 0u); });
}

TEST(FailRequestsTest, FailsExactlyTheNamedRequests) {
  SimFixture f;
  // The count of two applies to code 14 alone, so the 15 sent in between succeeds and uses none of
  // it.
  f.Run({"fail-requests", "14", "2"});
  auto run = [&](uint32_t code, uint32_t out) {
    Bytes b = CharRequest(code, 0, out);
    int error = 0;
    int r = f.Char(b, &error);
    return r == 0 ? 0 : error;
  };
  EXPECT_EQ(run(14, 118), EIO);
  EXPECT_EQ(run(15, 617), 0);
  EXPECT_EQ(run(14, 118), EIO);
  EXPECT_EQ(run(14, 118), 0);
  EXPECT_EQ(run(18, 160), 0);

  // Code 0 matches whatever request comes next, here 21. With the two failures of code 14 this
  // makes the three injected ones counted below.
  f.Run({"fail-requests", "0", "1"});
  EXPECT_EQ(run(21, 8), EIO);
  EXPECT_EQ(run(21, 8), 0);

  f.sim->WithWorld([](World& w) {
    EXPECT_EQ(w.counters().perCode.at(14), 3u);  // failed ones were received too
    EXPECT_EQ(w.counters().perCode.count(57), 0u);
    EXPECT_EQ(w.counters().injected, 3u);
  });
}

}  // namespace
}  // namespace orvik::sim::testing
