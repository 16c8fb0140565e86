// With --json, standard output holds exactly one document whatever
// happens, so a pipe into a JSON reader never breaks on an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/console_commands.h"
#include "client/status_view.h"
#include "client/testing/handler_channel.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;

// Runs each command line against one shared bench and checks the exit status, the document's own
// copy of it and the message. Status 1 is a refusal, 2 a bad command line, 3 an unreachable
// daemon.
TEST(ConsoleJson, EveryRunPrintsOneDocumentErrorsIncluded) {
  ConsoleBench b;
  ControllerRecord& c = b.world.AddController(kBusSerialAta, 0x24DF);
  PhysicalDriveRecord* a = &b.world.AddDrive(c, 0, 0, kDriveOnline);
  PhysicalDriveRecord* m = &b.world.AddDrive(c, 1, 0, kDriveOnline);
  m->text3 = "SER-M";
  // The pointer is kept so that the rebuild case can mark a rebuild as running on this mirror.
  LogicalDriveRecord* ld = &b.world.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {a, m});

  struct Case {
    std::vector<std::string> args;
    std::function<void()> setup;
    int exitStatus;
    bool ok;
    std::string message;  // in "message" when the run failed
  };
  const Case cases[] = {
      {{"rebuild", "0", "--json"}, [&] { ld->rebuildRunning = 1; }, 1, false, "already runs"},
      {{"fail", "serial:SER-M", "--json"}, nullptr, 1, false, "--yes"},
      {{"fail", "9", "--json"}, nullptr, 1, false, "no drive 9"},
      {{"status", "--json"}, [&] { b.daemonDown = true; }, 3, false, "127.0.0.1"},
      {{"activity", "--json"}, nullptr, 0, true, ""},
      {{"--json", "bogus"}, nullptr, 2, false, "unknown command \"bogus\""},
      {{"metrics", "-j"}, nullptr, 2, false, "no --json form"},
      {{"spare", "port:x", "--json"}, nullptr, 2, false, "port:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    // The cases share the bench, so what a setup changed is undone first. Otherwise the fourth
    // case's daemonDown would make the "activity" case after it fail.
    ld->rebuildRunning = 0;
    b.daemonDown = false;
    if (k.setup) k.setup();
    ConsoleRun run = b.Run(k.args);
    EXPECT_EQ(run.status, k.exitStatus) << run.err;
    Json j;
    // Parsing throws on empty output and also on text after the first document, so this catches
    // both none and two. The ASSERT ends the test before the members are looked up.
    ASSERT_NO_THROW(j = Json::parse(run.out)) << "standard output: " << run.out;
    EXPECT_EQ(j["jsonFormatVersion"], 2);
    EXPECT_EQ(j["exitStatus"], k.exitStatus);
    // The member is compared only where the document has one; jsonFormatVersion and exitStatus are
    // required of every run.
    if (j.contains("ok")) {
      EXPECT_EQ(j["ok"], k.ok);
    }
    if (!k.ok) {
      EXPECT_THAT(j.value("message", ""), HasSubstr(k.message));
    }
  }
  // An empty log still gives an array and a count of 0, so a reader need not handle null or a
  // missing member.
  Json activity = Json::parse(b.Run({"activity", "--json"}).out);
  EXPECT_EQ(activity["records"], Json::array());
  EXPECT_EQ(activity["count"], 0);
}

// The file is written below the bench's root, but the warning names it as /etc/ClientPort.dat,
// without that root. A file with no ClientPort line at all draws no warning.
TEST(ConsolePortFile, APortFileTheConsoleCannotUseIsNamedBeforeTheDefault) {
  struct Case {
    std::function<void(const std::string& file)> make;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {[](const std::string& f) { std::filesystem::create_directory(f); },
       "orvikctl: warning: /etc/ClientPort.dat cannot be read ("},
      {[](const std::string& f) { WriteFile(f, "ClientPort=abc\n"); },
       "orvikctl: warning: /etc/ClientPort.dat has no usable port in \"ClientPort=abc\": using "
       "port 5554\n"},
      {[](const std::string& f) { WriteFile(f, "ClientPort=5554\n"); }, ""},
      {[](const std::string& f) { WriteFile(f, "ClientGroup=staff\n"); }, ""},
  };
  for (const Case& c : cases) {
    ConsoleBench b;
    const std::string file = b.world.root.path() + "/etc/ClientPort.dat";
    std::filesystem::create_directories(b.world.root.path() + "/etc");
    // Clears the path, since create_directory could not replace a regular file standing there.
    std::filesystem::remove_all(file);
    c.make(file);
    ConsoleRun run = b.Run({"check-health"});
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // Only the start is compared, which leaves the reason after "(" open. Without a warning the
      // whole error stream must be empty.
      EXPECT_EQ(run.err.substr(0, c.warning.size()), c.warning);
    }
  }
}

TEST(ConsoleJson, HelpListsTheCommands) {
  ConsoleBench b;
  ConsoleRun run = b.Run({"help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("check-health"));
  EXPECT_THAT(run.out, HasSubstr("controller-events"));
  EXPECT_THAT(b.Run({"help", "fail"}).out, HasSubstr("DRIVE"));
}

}  // namespace
}  // namespace orvik::test
