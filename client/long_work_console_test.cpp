// --wait against the daemon's own handler groups, each look at the daemon a
// step of the test: the results the events tell, an end no event tells,
// an interrupt, and the time left of an operation found running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/console_commands.h"
#include "client/testing/handler_channel.h"
#include "log/operation_events.h"

namespace orvik::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// A RAID 1 of two online drives that starts Optimal with no check running. The tests change its
// record directly from the sleeper's steps, so each change falls between two looks the console
// takes at the daemon.
class LongWorkConsole : public ::testing::Test {
 protected:
  LongWorkConsole() {
    ControllerRecord& c = b.world.AddController(kBusSerialAta, 0x24DF);
    a = &b.world.AddDrive(c, 0, 0, kDriveOnline);
    m = &b.world.AddDrive(c, 1, 0, kDriveOnline);
    ld = &b.world.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {a, m});
  }
  // Leaving secondsLeft at -1 means there is no estimate, which the console shows as "time left
  // unknown".
  void Check(uint32_t progress, int32_t secondsLeft = -1) {
    ld->checkRunning = 1;
    ld->progress = progress;
    ld->secondsRemaining = secondsLeft;
  }
  // Clears the running flag and, when a phase is given, posts the event that tells how the check
  // ended. Without a phase the check just disappears, so the console can report that it ended but
  // not how.
  void CheckEnded(std::optional<OperationPhase> phase, uint16_t mismatches = 0) {
    ld->checkRunning = 0;
    if (phase)
      b.world.ring.PostEvent(
          MakeOperationEvent(OperationKind::kCheck, *phase, 0, 0x00, 0x10, 0, mismatches));
  }

  ConsoleBench b;
  PhysicalDriveRecord* a = nullptr;
  PhysicalDriveRecord* m = nullptr;
  LogicalDriveRecord* ld = nullptr;
};

TEST_F(LongWorkConsole, TheResultIsWhatTheEventsTell) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int status;
    std::string last;  // the closing line
  };
  const Case cases[] = {
      {"clean", [&] { CheckEnded(OperationPhase::kCompleted); }, 0,
       "Consistency check of Logical Drive#0 completed without errors.\n"},
      {"mismatches", [&] { CheckEnded(OperationPhase::kCompleted, 2); }, 1,
       "Consistency check of Logical Drive#0 completed with 0 errors and 2 mismatches.\n"},
      {"aborted", [&] { CheckEnded(OperationPhase::kAborted); }, 1,
       "Consistency check of Logical Drive#0 was aborted.\n"},
      {"stopped", [&] { CheckEnded(OperationPhase::kStopped); }, 1,
       "Consistency check of Logical Drive#0 was stopped, not by this console.\n"},
      {"untold", [&] { CheckEnded(std::nullopt); }, 1,
       "Consistency check of Logical Drive#0 has ended; how is not among the daemon's events "
       "(Logical Drive#0 is Optimal).\n"},
  };
  // The cases share one fixture. Each end step clears the running flag, or the next "check 0"
  // would follow the old check instead of starting one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.sleeper.sleeps = 0;
    // The wait's first sleep starts nothing; then two looks while it runs.
    b.sleeper.steps = {[&] { Check(0); }, [&] { Check(40, 90); }, c.end};
    ConsoleRun run = b.Run({"check", "0", "--wait"});
    EXPECT_EQ(run.status, c.status) << run.err;
    // Without a terminal just the first look is printed: the step to 40% with 90 seconds left adds
    // no line.
    EXPECT_EQ(run.out,
              "Consistency check of Logical Drive#0 started.\n"
              "Logical Drive#0: check 0%, time left unknown\n" +
                  c.last);
  }
}

TEST_F(LongWorkConsole, AnInterruptEndsTheWaitingAndSaysSo) {
  // The single step leaves the check at 10%, so no end is ever seen.
  b.sleeper.steps = {[&] { Check(10, 300); }};
  ConsoleRun run = b.Run({"check", "0", "--wait", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  Json j = Json::parse(run.out);
  EXPECT_EQ(j["result"], "interrupted");
  EXPECT_EQ(j["message"], "stopped waiting; the check of Logical Drive#0 goes on");
  EXPECT_EQ(j["started"], "Consistency check of Logical Drive#0 started.");
  // No end was seen, so there is no count to give. Null is also what operator[] yields for an
  // absent member.
  EXPECT_EQ(j["mismatches"], nullptr);
}

TEST_F(LongWorkConsole, OnATerminalTheTimeLeftOfAnAdoptedOperationWaitsUntilItMoves) {
  b.terminal.showsOutput = true;
  Check(30, 100);
  // The first step changes nothing, so 30% is seen again and its 100 seconds stay hidden. The move
  // to 40% brings out the 80 seconds as 1m 20s.
  b.sleeper.steps = {[] {}, [&] { Check(40, 80); },
                     [&] { CheckEnded(OperationPhase::kCompleted); }};
  ConsoleRun run = b.Run({"check", "0", "--wait"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The bar has 20 cells, so 30% fills six. This line is 70 characters wide and the closing
  // sentence 62, which is why that one ends in eight blanks.
  EXPECT_THAT(run.out, HasSubstr("\rLogical Drive#0  check  [######..............]  30%  "
                                 "time left unknown"));
  EXPECT_THAT(run.out, HasSubstr("\rLogical Drive#0  check  [########............]  40%  "
                                 "time left 1m 20s"));
  EXPECT_THAT(run.out, ::testing::StartsWith("A check (30% done) already runs on Logical "
                                             "Drive#0; following it.\n"));
  // Over the widest line so far, cleared to its end.
  EXPECT_THAT(run.out, EndsWith("\rConsistency check of Logical Drive#0 completed without "
                                "errors.        \n"));
}

}  // namespace
}  // namespace orvik::test
