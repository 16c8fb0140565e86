// Control commands: argument checking, their effects, the dump, scenario
// loading; and the program itself as a process.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "sim/sim_program.h"
#include "sim/testing/sim_test_util.h"
#include "tests/harness/harness.h"

namespace orvik::sim::testing {
namespace {

using nlohmann::json;

// Each row goes to the same simulator, and the world is compared once, after the last row. A
// command that was refused but still changed something therefore fails only the final comparison,
// which does not say which row it was.
TEST(ControlCommandTest, BadArgumentsGiveAMessageAndChangeNothing) {
  // Several rows sit one step outside a limit: position 4 after 0 to 3, 256 after a byte, 65536
  // after 16 bits. "0102" is two bytes where an event entry takes 16, written as 32 digits. Keep
  // the other arguments of a row valid, or it may be refused for a reason other than the one it is
  // there for.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"no-such-command"},
      {"dump", "extra"},
      {"drive-state", "0", "1"},
      {"drive-state", "0", "4", "2"},
      {"drive-state", "0", "1", "256"},
      {"drive-state", "1", "1", "2"},   // no controller 1
      {"drive-state", "0", "1x", "2"},  // not a number
      {"remove-drive", "0", "-1"},
      {"insert-drive", "0", "0"},  // occupied
      {"insert-drive", "0", "3", "--colour", "red"},
      {"insert-drive", "0", "3", "--size-kib"},
      {"media-errors", "0", "1", "65536"},
      {"smart", "0", "1", "maybe"},
      {"bad-blocks", "0", "1", "-5"},
      {"controller-event", "0", "0102"},
      {"controller-event", "0", "zz000000000000000000000000000000"},
      {"fail-requests", "x", "1"},
      {"speed", "-1"},
      {"speed", "fast"},
  };
  SimFixture f;
  std::string before = f.sim->Dump();
  for (const auto& args : bad) {
    ControlResult r = f.Ctl(args);
    // The first row has no args[0] to print, hence the test for empty.
    EXPECT_FALSE(r.ok) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(r.text.empty());
  }
  json a = json::parse(before), b = json::parse(f.sim->Dump());
  // The simulator's time may move on between the two dumps, so it is left out of the comparison.
  a.erase("time");
  b.erase("time");
  EXPECT_EQ(a, b);
}

TEST(ControlCommandTest, DumpNamesTheDrivesAndTheLogicalDrive) {
  SimFixture f;
  // Position 3 must be emptied first, because insert-drive refuses an occupied position.
  f.Run({"remove-drive", "0", "3"});
  f.Run({"insert-drive", "0", "3", "--size-kib", "40000000", "--state", "13"});
  f.Run({"media-errors", "0", "0", "2"});
  f.Run({"controller-event", "0", "0400000009000000aabbccdd00000000"});
  Bytes b = CharRequest(14, 0, 118);
  ASSERT_EQ(f.Char(b), 0);
  json d = json::parse(f.sim->Dump());
  const json& c = d["controllers"][0];
  // ASSERT rather than EXPECT, because c is const and indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(c["drives"].size(), 4u);
  EXPECT_EQ(c["drives"][3]["sizeKiB"], 40000000);
  EXPECT_EQ(c["drives"][3]["state"], 13);
  EXPECT_EQ(c["drives"][0]["mediaErrors"], 2);
  EXPECT_EQ(c["drives"][0]["newErrors"], true);
  ASSERT_EQ(c["logicalDrives"].size(), 1u);
  EXPECT_EQ(c["logicalDrives"][0]["kind"], 2);
  // One span, the pair of positions 0 and 1.
  EXPECT_EQ(c["logicalDrives"][0]["spans"], json::parse("[[0,1]]"));
  EXPECT_EQ(c["eventLog"].size(), 4u);
  // The entry sent by controller-event is the last of the four, so new entries go to the end of
  // the log.
  EXPECT_EQ(c["eventLog"][3], "0400000009000000aabbccdd00000000");
  EXPECT_EQ(d["requests"]["14"], 1);
  // d is not const, so d["requests"]["15"] would insert the key, while contains() only looks. A
  // request that was not made has no entry at all, not a zero.
  EXPECT_FALSE(d["requests"].contains("15"));
}

TEST(ScenarioTest, ShippedScenariosLoad) {
  for (const char* name :
       {"default.json", "degraded_raid1_spare.json", "raid10.json", "raid0.json", "pata_0680.json",
        "two_controllers.json", "scsi_route.json", "cdrom_first.json", "rebuild_running.json"}) {
    auto s = Simulator::FromFile(ScenarioPath(name));
    EXPECT_TRUE(s.ok()) << name << ": " << s.message();
  }
}

// Matching part of the message shows that the intended check fired, not just that loading failed.
// Two copies of `drive` both claim position 0, and the second, drives[1], is the one named; a
// logical drive of 1001 KiB is one KiB too large for the 1000 KiB drive.
TEST(ScenarioTest, BadScenariosAreRefusedWithTheField) {
  const std::string drive = R"({"position": 0, "sizeKiB": 1000, "state": 0})";
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "the top level must be an object"},
      {R"({"controllers": []})", "controllers must list 1 to 4"},
      {R"({"generation": "mp", "ircd": "3.0", "controllers": [{}]})", "ircd must be \"2.x\""},
      {R"({"route": "usb", "controllers": [{}]})", "route must be"},
      {R"({"ircd": "30", "controllers": [{}]})", "ircd must read"},
      {R"({"controllers": [{"drives": [)" + drive + "," + drive + "]}]}",
       "controllers[0].drives[1].position is used twice"},
      {R"({"controllers": [{"drives": [{"position": 4}]}]})", "drives[0].position must be between"},
      {R"({"controllers": [{"logicalDrives": [{"kind": 3, "spans": [[0, 1]], "sizeKiB": 5}]}]})",
       "spans do not fit the kind"},
      {R"({"controllers": [{"logicalDrives": [{"kind": 2, "spans": [[0, 0]], "sizeKiB": 5}]}]})",
       "name position 0 twice"},
      {R"({"controllers": [{"eventLog": ["0102"]}]})", "eventLog must hold entries"},
      {R"({"controllers": [{"drives": [)" + drive +
           R"(], "logicalDrives": [{"kind": 2, "spans": [[0, 1]], "sizeKiB": 1001}]}]})",
       "logicalDrives[0] does not fit the drive at position 0"},
      {R"({"controllers": [{"pci": [0, 32, 0]}]})", "pci needs a device below 32"},
      {R"({"controllers": [{}, {}]})", "controllers[1].pci is used by another"},
      {R"({"controllers": [{"drives": [)" + drive +
           R"(], "operations": [{"source": 0, "target": 1}]}]})",
       "needs two different present drives"},
  };
  for (const Case& c : cases) {
    auto s = Simulator::FromJson(c.json);
    // ASSERT leaves the test at the first scenario that loads, so the rows after it are not tried.
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
  }
}

TEST(ProgramTest, ServeWritesTheWorldAndCtlDumps) {
  test::TempRoot root;
  test::ChildProcess sim;
  ASSERT_TRUE(sim.Start({test::BinPath("orvik-sim"), "serve", "--root", root.path(), "--scenario",
                         ScenarioPath("default.json")},
                        {}, root / "sim.out", root / "sim.err"));
  std::string socket = root / "run/orvik-sim.sock";
  // The socket is the sign that serve is ready. The check of proc/scsi/scsi that follows does not
  // wait, so that file has to be written before the socket appears.
  ASSERT_TRUE(test::WaitFor([&] { return test::FileExists(socket); }));
  EXPECT_TRUE(test::FileExists(root / "proc/scsi/scsi"));

  test::RunResult dump =
      test::RunProgram({test::BinPath("orvik-sim"), "ctl", "--socket", socket, "dump"}, {});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // With exceptions off, output that is not JSON gives a discarded value, which the next ASSERT
  // reports.
  json d = json::parse(dump.out, nullptr, false);
  ASSERT_FALSE(d.is_discarded());
  EXPECT_EQ(d["controllers"][0]["drives"].size(), 4u);
  EXPECT_EQ(d["controllers"][0]["logicalDrives"].size(), 1u);

  test::RunResult bad = test::RunProgram(
      {test::BinPath("orvik-sim"), "ctl", "--socket", socket, "drive-state", "0", "9", "2"}, {});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("position"), std::string::npos);
  test::RunResult noSim = test::RunProgram(
      {test::BinPath("orvik-sim"), "ctl", "--socket", root / "nothing.sock", "dump"}, {});
  EXPECT_EQ(noSim.status, 1);

  // SIGTERM must lead to an orderly end: a normal exit with status 0 within ten seconds, and the
  // socket file removed.
  sim.Signal(SIGTERM);
  auto end = sim.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 0);
  EXPECT_FALSE(test::FileExists(socket));
}

TEST(ProgramTest, CommandLineTakesEqualsFormsAndAnswersHelpAndVersion) {
  auto parsed = ParseSimCommandLine({"serve", "--root=/r", "-s", "s.json"});
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(parsed.value().mode, SimCommandLine::Mode::kServe);
  EXPECT_EQ(parsed.value().serve.root, "/r");
  EXPECT_EQ(parsed.value().serve.scenario, "s.json");
  // Options before the command name belong to ctl; everything from the name on is kept word for
  // word, so --size-kib stays in the command.
  auto ctl = ParseSimCommandLine(
      {"ctl", "--socket", "/s", "insert-drive", "0", "3", "--size-kib", "10", "--state", "255"});
  ASSERT_TRUE(ctl.ok()) << ctl.message();
  EXPECT_EQ(ctl.value().ctl.socket, "/s");
  EXPECT_EQ(
      ctl.value().ctl.command,
      (std::vector<std::string>{"insert-drive", "0", "3", "--size-kib", "10", "--state", "255"}))
      << "the control command's own options are its own";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"serve", "--help"}, {"ctl", "-h"}}) {
    // args is a copy, so the program path can go in front; after that args[1] is the row's first
    // word.
    args.insert(args.begin(), test::BinPath("orvik-sim"));
    test::RunResult r = test::RunProgram(args, {}, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_FALSE(r.out.empty()) << args[1];
  }
}

TEST(ProgramTest, BadCommandLinesExitOne) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"serve"}, {"serve", "--root", "/nonexistent-orvik"}, {"ctl"}, {"run"}}) {
    args.insert(args.begin(), test::BinPath("orvik-sim"));
    test::RunResult r = test::RunProgram(args, {}, std::chrono::seconds(10));
    // Prints the size and not args[1], because the first row has only the program path.
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_NE(r.err.find("usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvik::sim::testing
