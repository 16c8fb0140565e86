// The rescan script against a /proc/scsi laid out below a test root (whose
// name needs quoting), run by the real shell.
#include "handlers/drive_rescan_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Runs programs for real, noting how each was started and what its script
// file looked like while it ran.
class WatchingSystem final : public SystemServices {
 public:
  // Each entry is the full argument list of one started program, recorded before it runs, so a
  // failed run is listed too.
  std::vector<std::vector<std::string>> runs;
  // Gains an entry only when a second argument names a file that exists at that moment, so it can
  // be shorter than `runs`.
  std::vector<mode_t> scriptModes;

  void OpenSyslog(const std::string&) override {}
  void Syslog(int, const std::string&) override {}
  void Wall(const std::string&) override {}
  int RunProgram(const std::vector<std::string>& argv) override {
    runs.push_back(argv);
    struct stat st {};
    // The mode has to be taken before the program runs: the script file is removed once the run is
    // over, and a later stat would find nothing.
    if (argv.size() > 1 && ::stat(argv[1].c_str(), &st) == 0) scriptModes.push_back(st.st_mode);
    return RunWithInput(argv, "");
  }
};

// Lays out one host, number 2, beside an `sg` directory whose `devices` file must not be taken for
// a host. SetUp makes no `tmp` below the root, so a test that wants the script to run creates it
// first.
class DriveRescanScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root + "/proc/scsi/quoride");
    fs::create_directories(root + "/proc/scsi/sg");
    test::WriteFile(root + "/proc/scsi/quoride/2", "host entry\n");
    test::WriteFile(root + "/proc/scsi/sg/devices", "not a host\n");
    test::WriteFile(root + "/proc/scsi/scsi", kListing);
    auto system = std::make_unique<WatchingSystem>();
    // The raw pointer is taken before the move hands ownership to Env; it stays valid as long as
    // `env` does.
    watching = system.get();
    env = std::make_unique<Env>(Paths(root), nullptr, std::move(system));
  }

  static constexpr const char* kListing =
      "Attached devices:\n"
      "Host: scsi2 Channel: 00 Id: 00 Lun: 00\n"
      "  Vendor: VORNATEC Model: LD 0 RAID1       Rev: 1.00\n"
      "  Type:   Direct-Access                    ANSI  SCSI revision: 02\n";

  test::TempRoot temp;
  // The spaces and the apostrophe break any path the script leaves unquoted. Declared after
  // `temp`, which its initializer uses.
  const std::string root = temp / "it's a root";
  WatchingSystem* watching = nullptr;
  std::unique_ptr<Env> env;
};

TEST_F(DriveRescanScriptTest, ReaddsListedDevicesAndProbesTheOthers) {
  fs::create_directories(root + "/tmp");
  RunDriveRescanScript(*env);

  ASSERT_EQ(watching->runs.size(), 1u);
  const std::vector<std::string>& argv = watching->runs[0];
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "sh");
  EXPECT_EQ(fs::path(argv[1]).parent_path(), fs::path(root + "/tmp"));
  EXPECT_EQ(argv[2], "-r");
  ASSERT_EQ(watching->scriptModes.size(), 1u);
  EXPECT_TRUE(S_ISREG(watching->scriptModes[0]));
  EXPECT_EQ(watching->scriptModes[0] & 07777, 0600u);

  // The listing is a plain file here, so the script's commands pile up behind it. Id 0 is listed
  // and gets a remove and an add; ids 1 to 7 get an add only.
  std::string want = kListing;
  want += "scsi remove-single-device 2 0 0 0\nscsi add-single-device 2 0 0 0\n";
  for (int id = 1; id <= 7; ++id)
    want += "scsi add-single-device 2 0 " + std::to_string(id) + " 0\n";
  EXPECT_EQ(test::ReadFile(root + "/proc/scsi/scsi"), want);
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));  // the script file is gone
}

TEST_F(DriveRescanScriptTest, NothingRunsWithoutATemporaryDirectory) {
  RunDriveRescanScript(*env);
  EXPECT_TRUE(watching->runs.empty());
  EXPECT_EQ(test::ReadFile(root + "/proc/scsi/scsi"), kListing);
}

TEST_F(DriveRescanScriptTest, ScriptReportsItsCounts) {
  const std::string script = temp / "rescan.sh";
  test::WriteFile(script, DriveRescanScriptText(root + "/proc/scsi"));
  const test::RunResult r = test::RunProgram({"/bin/sh", script, "-r"}, {});
  // Commands written to a plain file attach or detach nothing, so both counts stay 0.
  EXPECT_EQ(r.out, "0 new device(s) found.\n0 device(s) removed.\n");
  // Without -r it does nothing.
  test::WriteFile(root + "/proc/scsi/scsi", kListing);
  // The listing was just written afresh because the run with -r had appended its commands to it.
  test::RunProgram({"/bin/sh", script}, {});
  EXPECT_EQ(test::ReadFile(root + "/proc/scsi/scsi"), kListing);
}

}  // namespace
}  // namespace orvik
