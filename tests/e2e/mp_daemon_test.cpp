// The real orvikd on orvik-sim with the MP driver generation: the console
// shows the array, a failing member reaches the log, the broadcast and the
// event ring, and a drive command goes through the protocol to the driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

class MpDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/mp_default.json")));
    ASSERT_EQ(daemon.Launch(), 0);
    ASSERT_TRUE(WaitFor([&] { return Ctl({"raw", "551"}).status == 0; })) << Ctl({"status"}).err;
    ASSERT_EQ(Ctl({"settings", "set", "pollInterval=1"}).status, 0);
  }
  RunResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("orvikctl"));
    return RunProgram(args, daemon.Environment());
  }
  Json SimDump() { return Json::parse(sim.Ctl({"dump"}).second, nullptr, false); }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
};

TEST_F(MpDaemon, StatusShowsTheArrayAndAFailureIsReported) {
  RunResult table = Ctl({"status"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("IRCD 2.0"));
  EXPECT_THAT(table.out, HasSubstr("Logical Drive#0  Raid 1"));
  EXPECT_THAT(table.out, HasSubstr("Optimal"));
  EXPECT_THAT(table.out, HasSubstr("Secondary Slave"));
  EXPECT_THAT(table.out, HasSubstr("Hot Spare"));

  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "2", "2"}).first);
  const std::string text = "Physical drive 'Secondary Master' status : Failed";
  EXPECT_TRUE(WaitFor([&] {
    return Ctl({"events"}).out.find("went from Online to Failed") != std::string::npos;
  })) << Ctl({"events"}).out;
  EXPECT_THAT(Ctl({"events"}).out, HasSubstr("Logical Drive#0 went from Optimal to Degraded."));
  EXPECT_THAT(ReadFile(root / "var/log/Orvik.log"), HasSubstr("(ERROR) : " + text));
  EXPECT_THAT(ReadFile(root / "wall.txt"), HasSubstr(text));
  EXPECT_THAT(Ctl({"status"}).out, HasSubstr("Degraded"));
}

TEST_F(MpDaemon, DriveCommandReachesTheDriver) {
  // The unassigned ready drive becomes a second hot spare.
  RunResult r = Ctl({"spare", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json d = SimDump();
  ASSERT_FALSE(d.is_discarded());
  EXPECT_EQ(d["requests"].value("46", 0), 1);
  EXPECT_EQ(d["controllers"][0]["drives"][3]["state"], 13);
  EXPECT_TRUE(WaitFor([&] {
    const std::string out = Ctl({"status"}).out;
    size_t row = out.find("Secondary Slave");
    return row != std::string::npos && out.find("Hot Spare", row) != std::string::npos;
  })) << Ctl({"status"}).out;
}

}  // namespace
}  // namespace orvik::test
