// What the daemon's driver side does when the driver fails it: the
// simulator going away mid-rebuild and coming back, the progress read
// failing just when an operation ends, and starts the driver refuses.
#include <gtest/gtest.h>

#include "monitor/driver_watch.h"
#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

// One pair step of the shipped mirrors at the simulator's default speed.
constexpr double kPairSeconds = 159997952.0 / 1e6;

// Counts the driver link events of one kind, loss or return, by adding each comparison as 0 or 1.
size_t DriverLinkEvents(const test::DaemonFixture& bed, uint8_t change) {
  size_t n = 0;
  for (const OperationEvent& e : bed.Events())
    n += e.type() == EVENT_DRIVER_LINK && e.b(1) == change;
  return n;
}

// Two reports have to stay single here: the loss, although several cycles run into it, and the
// rebuild's end, although the rebuild is taken up a second time after the restart.
TEST(DriverLoss, SimulatorGoneMidRebuildIsToldOnceReopenedAndTheEndReportedOnce) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();  // takes the rebuild over
  ASSERT_EQ(bed->Ld(0).rebuildRunning, 2u);

  bed->simulator().Stop();
  // More cycles than the loss needs, so that a message repeated by each failing cycle would show
  // in the counts below.
  for (int n = 0; n < 4; ++n) bed->Poll();
  const std::string lost =
      "3 Driver communication lost: Transport endpoint is not connected (errno 107)";
  EXPECT_EQ(bed->CountSyslogLines(lost), 1u);
  EXPECT_TRUE(bed->flags().driverLost.load());
  // The time of the loss is set along with the flag and goes back to 0 when the driver returns.
  EXPECT_GT(bed->flags().driverLostSince.load(), 0);
  EXPECT_EQ(DriverLinkEvents(*bed, kDriverLinkLost), 1u);
  EXPECT_NE(bed->WallText().find("Driver communication lost"), std::string::npos);
  // Nothing else is claimed while the driver is away.
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding aborted on Logical Drive#0"), 0u);

  // The driver comes back (as a restarted simulator, the rebuild a quarter
  // done again); the reopen attempts back off, so a few cycles may pass.
  ASSERT_TRUE(bed->RestartSimulatorFromScenarioFile("rebuild_running.json"));
  // Stops at the first cycle that finds the driver back, and gives up after eight.
  for (int n = 0; n < 8 && bed->flags().driverLost.load(); ++n) bed->Poll();
  EXPECT_FALSE(bed->flags().driverLost.load());
  EXPECT_EQ(bed->flags().driverLostSince.load(), 0);
  EXPECT_EQ(bed->CountSyslogLines("6 Driver communication restored"), 1u);
  EXPECT_EQ(DriverLinkEvents(*bed, kDriverLinkRestored), 1u);

  // Lets the daemon take up the restarted rebuild before the clock moves.
  bed->Poll();
  // With a quarter done, about 120 of the 160 seconds remain, so a whole pair step is more than
  // enough.
  bed->clock().Advance(kPairSeconds);
  // The worker notices the end, but a poll cycle reports it, so the polls below must wait for the
  // worker.
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  for (int n = 0; n < 3; ++n) bed->Poll();
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(bed->OperationEvents(9).size(), 1u);
  EXPECT_EQ(bed->Ld(0).state, kLogicalDriveOptimal);
  EXPECT_EQ(bed->CountSyslogLines(lost), 1u);
}

// Here the state change happens out of the daemon's sight: it has to come out of comparing the old
// records with what the returned driver says, and then lead to the usual rebuild.
TEST(DriverLoss, AMemberThatFailedWhileTheDriverWasAwayIsReportedAndRebuilt) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  bed->simulator().Stop();
  for (int n = 0; n < 4 && !bed->flags().driverLost.load(); ++n) bed->Poll();
  ASSERT_TRUE(bed->flags().driverLost.load());
  // The driver answers again with a member failed meanwhile.
  ASSERT_TRUE(bed->RestartSimulatorFromScenarioFile("default.json"));
  // Set before the next poll, so the first cycle that reaches the driver already finds the member
  // failed.
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "2"}).first);
  for (int n = 0; n < 8 && bed->flags().driverLost.load(); ++n) bed->Poll();
  ASSERT_FALSE(bed->flags().driverLost.load());
  // The rebuild may start in the cycle that restored the driver or in a later one, hence the
  // bounded loop.
  for (int n = 0; n < 3 && bed->Ld(0).rebuildRunning == 0; ++n) bed->Poll();
  EXPECT_EQ(bed->CountSyslogLines("3 Physical drive 'PORT # 2' status : Failed"), 1u)
      << bed->LogText();
  EXPECT_EQ(bed->CountSyslogLines("4 Logical Drive#0 is degraded"), 1u);
  EXPECT_NE(bed->Ld(0).rebuildRunning, 0u);
  // The target is the hot spare at position 2, labelled PORT # 1, and not the failed PORT # 2.
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1"), 1u);
}

TEST(DriverLoss, ADriverGoneBeforeTheFirstBuildIsReadWholeOnItsReturn) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  // Only detects the driver, so that the database is still unbuilt when the simulator stops.
  ASSERT_EQ(bed->facade().DetectDriver(), DRIVER_KIND_MP133);
  bed->simulator().Stop();
  ASSERT_FALSE(bed->parts().builder().RunFirstBuild().ok());
  bed->Poll();
  ASSERT_TRUE(bed->flags().driverLost.load());

  ASSERT_TRUE(bed->RestartSimulatorFromScenarioFile("default.json"));
  // RunFirstBuild is not called again: the poll cycles that restore the driver must fill the
  // database themselves.
  for (int n = 0; n < 4 && bed->flags().driverLost.load(); ++n) bed->Poll();
  ASSERT_FALSE(bed->flags().driverLost.load());
  EXPECT_FALSE(bed->db().controllerList.empty());
  ASSERT_NE(bed->db().FindLogicalDrive(0), nullptr);
  EXPECT_EQ(bed->DriveAtPosition(2)->state, kDriveHotSpare);
}

// Two failed reads are made good by a later one and the true result is reported. With six the
// daemon gives up and records the rebuild as ended with an unknown result, using the event and
// activity code of an aborted one.
TEST(OperationEnd, AFailedProgressReadAtTheEndIsReadAgainOrReportedUnknown) {
  struct Case {
    int failures;
    const char* line;
    uint8_t activity;
    uint8_t event;
  } cases[] = {
      {2, "6 Rebuilding completed successfully on Logical Drive#0", ACTIVITY_REBUILD_COMPLETED, 9},
      {6, "4 Rebuilding on Logical Drive#0 ended, result unknown", ACTIVITY_REBUILD_ABORTED, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
    ASSERT_TRUE(bed->started());
    ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
    bed->Poll();
    bed->clock().Advance(kPairSeconds);
    // The failures are set up only after the worker has ended, so they hit the poll cycle's read
    // and not the worker's course.
    ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
    // The worker saw the end; the poll cycle's read of how it ended fails.
    ASSERT_TRUE(bed->Ctl({"fail-requests", "10", std::to_string(c.failures)}).first);
    for (int n = 0; n < 6; ++n) bed->Poll();
    EXPECT_EQ(bed->CountSyslogLines(c.line), 1u);
    EXPECT_EQ(bed->OperationEvents(c.event).size(), 1u);
    // The opposite event must be missing: 6 when 9 is expected, and 9 when 6 is.
    EXPECT_EQ(bed->OperationEvents(c.event == 9 ? 6 : 9).size(), 0u);
    EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{c.activity}));
    EXPECT_EQ(bed->Ld(0).rebuildRunning, 0u);
    // Failed requests alone do not count as a lost driver while the simulator still answers.
    EXPECT_FALSE(bed->flags().driverLost.load());
  }
}

// A check that ends without a readable result must still be closed, or it would keep the degraded
// array from getting its rebuild.
TEST(OperationEnd, AMemberFailingDuringACheckWhoseEndCannotBeReadStillGetsItsRebuild) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }),
            StartResult::kStarted);
  bed->Poll();
  ASSERT_NE(bed->Ld(0).checkRunning, 0u);
  // The progress reads fail while a member fails under the check.
  ASSERT_TRUE(bed->Ctl({"fail-requests", "10", "1000"}).first);
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "2"}).first);
  bed->clock().Advance(kPairSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  const std::string unknown = "4 Check Consistency on Logical Drive#0 ended, result unknown";
  // How many cycles pass before the daemon gives up is left open; the loop ends as soon as the
  // line is there.
  for (int n = 0; n < 8 && bed->CountSyslogLines(unknown) == 0; ++n) bed->Poll();
  ASSERT_EQ(bed->CountSyslogLines(unknown), 1u) << bed->LogText();
  // Ends the failures, so the rebuild can be started and followed normally.
  ASSERT_TRUE(bed->Ctl({"fail-requests", "10", "0"}).first);
  for (int n = 0; n < 3 && bed->Ld(0).rebuildRunning == 0; ++n) bed->Poll();
  EXPECT_NE(bed->Ld(0).rebuildRunning, 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1"), 1u);
}

TEST(OperationEnd, AWorkerFollowsItsStepThroughAFewFailedReads) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  ASSERT_TRUE(bed->Ctl({"fail-requests", "14", "3"}).first);
  // The worker alone reads the status meanwhile, and misses three reads.
  ASSERT_TRUE(test::WaitFor([&] {
    return bed->simulator().WithWorld([](sim::World& w) { return w.counters().injected; }) == 3;
  }));
  // Three misses in a row must not be taken for the end of the rebuild.
  EXPECT_FALSE(test::WorkerEnded(*bed, 0));
  bed->clock().Advance(kPairSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  bed->Poll();
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
}

TEST(AutomaticRebuild, AFailedStartIsToldAndTriedAgainAtALaterCycle) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  // Exactly one start request fails: the first attempt is refused and the next goes through.
  ASSERT_TRUE(bed->Ctl({"fail-requests", "11", "1"}).first);
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "2"}).first);
  bed->Poll();
  // The source and target are announced before the driver is asked, so this line appears even
  // though the start fails.
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1"), 1u);
  EXPECT_EQ(
      bed->CountSyslogLines("4 Rebuilding did not start on Logical Drive#0: Input/output error "
                            "(errno 5)"),
      1u);
  EXPECT_EQ(
      bed->CountSyslogLines("4 Automatic rebuild of Logical Drive#0 did not start: the driver "
                            "refused it or could not be read; trying again in 5 s"),
      1u);
  // Nothing started, so nothing was aborted.
  EXPECT_EQ(bed->OperationEvents(6).size(), 0u);
  EXPECT_EQ(bed->Ld(0).rebuildRunning, 0u);

  bed->Poll();
  // Two requests in all, the refused one and the retry, so the daemon does not keep asking within
  // a cycle.
  EXPECT_EQ(bed->Requests(11), 2u);
  EXPECT_NE(bed->Ld(0).rebuildRunning, 0u);
  // This rebuild starts from the beginning and needs the whole pair step, with one second to
  // spare.
  bed->clock().Advance(kPairSeconds + 1);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  for (int n = 0; n < 2; ++n) bed->Poll();
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
}

TEST(RefusedStart, TheAnnouncedCheckIsFollowedByWhyItDidNotStart) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  ASSERT_TRUE(bed->Ctl({"fail-requests", "11", "1"}).first);
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }),
            StartResult::kRefused);
  std::vector<std::string> lines = bed->SyslogLines();
  // Guards the step back of three lines from the end in the comparison below.
  ASSERT_GE(lines.size(), 3u);
  // The order matters as well as the text: the announcement, then the driver's error, then the
  // operation that did not start because of it.
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{
          "6 Check Consistency Source drive PORT # 0, Target drive PORT # 2",
          "4 Driver command 11 failed: Input/output error (errno 5)",
          "4 Check Consistency did not start on Logical Drive#0: Input/output error (errno 5)"}));
  EXPECT_EQ(bed->Ld(0).checkRunning, 0u);
  // The next refusal of that command is told again only after it succeeded.
  ASSERT_TRUE(bed->Ctl({"fail-requests", "11", "1"}).first);
  // Refused again with no success in between, so the count below stays at 1.
  bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); });
  EXPECT_EQ(bed->CountSyslogLines("4 Driver command 11 failed: Input/output error (errno 5)"), 1u);
}

}  // namespace
}  // namespace orvik
