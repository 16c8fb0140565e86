// The units as this build configures them, checked by systemd's own tool,
// and what `cmake --install` puts where.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// The build tree is the parent of the directory with the programs. The install test hands this
// same path to cmake.
std::string BuildDir() { return std::string(ORVIK_BIN_DIR) + "/.."; }
std::string UnitDir() { return BuildDir() + "/packaging/build-paths"; }

// This is false for a missing file as well as for one that may not be executed.
bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Empty when systemd-analyze can check units here; else why not.
std::string WhyUnitsCannotBeChecked(const TempRoot& root) {
  // A unit that is plainly right is tried first. If even that fails, the machine is at fault, as
  // in a container, and the caller skips instead of blaming the units under test.
  if (!IsExecutable("/usr/bin/systemd-analyze")) return "systemd-analyze is not installed";
  WriteFile(root / "probe.service", "[Service]\nExecStart=/bin/true\n");
  RunResult r =
      RunProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", root / "probe.service"}, {});
  if (r.status != 0) return "systemd-analyze cannot load units here: " + r.err;
  return "";
}

TEST(Packaging, UnitsVerifyWithTheBuildsOwnPaths) {
  TempRoot root;
  std::string why = WhyUnitsCannotBeChecked(root);
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult r =
      RunProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", UnitDir() + "/orvikd.service",
                  UnitDir() + "/orvik-metrics.service", UnitDir() + "/orvik-metrics.timer",
                  UnitDir() + "/orvik-check.service", UnitDir() + "/orvik-check.timer"},
                 {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Warnings can be printed while the status stays 0, so stderr must be empty too.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(ReadFile(UnitDir() + "/orvikd.service").find(BinPath("orvikd") + " --foreground"),
            std::string::npos);
}

TEST(Packaging, UnitsAreHardenedToTheirExposureLimits) {
  TempRoot root;
  std::string why = WhyUnitsCannotBeChecked(root);
  if (!why.empty()) GTEST_SKIP() << why;
  // A lower exposure is better and the limit itself still passes: at 4.0, a level of 3.9 or 4.0 is
  // accepted and 4.1 is not.
  const std::pair<const char*, double> limits[] = {
      {"orvikd.service", 4.0}, {"orvik-metrics.service", 2.0}, {"orvik-check.service", 2.0}};
  for (auto [unit, limit] : limits) {
    // With --offline=yes the unit file itself is rated, so the service need not be installed or
    // loaded.
    RunResult r = RunProgram({"/usr/bin/systemd-analyze", "security", "--offline=yes", "--no-pager",
                              UnitDir() + "/" + unit},
                             {});
    std::smatch m;
    std::regex overall(std::string("Overall exposure level for ") + unit + ": ([0-9.]+)");
    // The exit status is not looked at; a failed run shows up as a missing summary line, and its
    // output is printed. The match also ensures that atof gets digits or dots.
    ASSERT_TRUE(std::regex_search(r.out, m, overall)) << r.out << r.err;
    EXPECT_LE(std::atof(m[1].str().c_str()), limit) << unit << "\n" << r.out;
  }
}

// Monthly: every time the schedule names is a Sunday among the first seven
// days of a month, early in the morning; and a missed one is caught up.
TEST(Packaging, ChecksAreScheduledForTheFirstSundayOfEveryMonth) {
  TempRoot root;
  std::string why = WhyUnitsCannotBeChecked(root);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string timer = ReadFile(UnitDir() + "/orvik-check.timer");
  std::smatch m;
  // The match refers into `timer`, and m[1] is read again further down, so that string has to
  // outlive it.
  ASSERT_TRUE(std::regex_search(timer, m, std::regex("\nOnCalendar=([^\n]+)\n"))) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  EXPECT_NE(timer.find("\nRandomizedDelaySec="), std::string::npos);
  // The newline in the text makes sure that no further option follows --quiet.
  EXPECT_NE(ReadFile(UnitDir() + "/orvik-check.service")
                .find("ExecStart=" + BinPath("orvikctl") + " check --all --quiet\n"),
            std::string::npos);
  RunResult r = RunProgram(
      {"/usr/bin/systemd-analyze", "calendar", "--iterations=12", "--no-pager", m[1].str()}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  // The groups are the label, weekday, day and hour. Day 03 and hour 02 on a "Sun" pass; day 08
  // would be the second Sunday and fails.
  std::regex elapse(R"((Next elapse|Iter\. #\d+): (\w{3}) \d{4}-\d\d-(\d\d) (\d\d):)");
  int seen = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), elapse), end; it != end; ++it) {
    ++seen;
    EXPECT_EQ((*it)[2].str(), "Sun") << (*it)[0];
    EXPECT_LE(std::stoi((*it)[3].str()), 7) << (*it)[0];
    EXPECT_LT(std::stoi((*it)[4].str()), 6) << (*it)[0];
  }
  // Without this count a change in the tool's output would leave the loop empty and the test
  // passing.
  EXPECT_EQ(seen, 12) << r.out;
}

TEST(Packaging, InstallPutsProgramsPagesUnitsAndTheUsersReadme) {
  TempRoot stage;
  // DESTDIR is put in front of the absolute target paths, so the install lands in `stage` and the
  // system stays untouched. This is also why the files under etc are found beside usr.
  RunResult r = RunProgram({ORVIK_CMAKE_COMMAND, "--install", BuildDir(), "--prefix", "/usr"},
                           {"DESTDIR=" + stage.path()}, 60000ms);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* file :
       {"usr/sbin/orvikd", "usr/bin/orvikctl", "usr/bin/orvik-sim", "etc/ClientPort.dat",
        "etc/logrotate.d/orvik", "usr/share/man/man8/orvikd.8",
        "usr/share/man/man5/ClientPort.dat.5", "usr/share/man/man5/orvikd.conf.5",
        "usr/share/doc/orvik/ClientPort.dat.example", "usr/lib/systemd/system/orvik-check.service",
        "usr/lib/systemd/system/orvik-check.timer", "usr/share/orvik/prometheus/orvik.rules.yml",
        "usr/share/orvik/grafana/orvik-dashboard.json"})
    EXPECT_TRUE(FileExists(stage / file)) << file;
  EXPECT_EQ(ReadFile(stage / "usr/share/doc/orvik/README.md"),
            ReadFile(SourcePath("packaging/README.users.md")));
  std::string unit = ReadFile(stage / "usr/lib/systemd/system/orvikd.service");
  // The installed unit must name the installed program, unlike the units checked above, which name
  // the one in the build tree.
  EXPECT_NE(unit.find("ExecStart=/usr/sbin/orvikd --foreground\n"), std::string::npos) << unit;
  // Every page the tree has is built and installed.
  RunResult pages = RunProgram({"/bin/sh", "-c", "ls " + SourcePath("man")}, {});
  // The greedy name takes everything up to the section digit: "ClientPort.dat.5.scd" splits into
  // "ClientPort.dat" and 5 and is looked for as man5/ClientPort.dat.5.
  std::regex page(R"(([^\s]+)\.([0-9])\.scd)");
  for (std::sregex_iterator it(pages.out.begin(), pages.out.end(), page), end; it != end; ++it)
    EXPECT_TRUE(FileExists(stage / ("usr/share/man/man" + (*it)[2].str() + "/" + (*it)[1].str() +
                                    "." + (*it)[2].str())))
        << (*it)[0];
}

}  // namespace
}  // namespace orvik::test
