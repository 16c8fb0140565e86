/*
 * Runs a SettingsStore against a real file below a temporary root, with hooks that record their
 * calls instead of touching a driver. Tests compare three things after an operation: the record in
 * memory, the bytes in the file, and the order of hook calls. The recorded order matters because
 * the store promises that side effects come before the write and that the driver hears of a
 * client's change only after a successful save.
 */
#include "core/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

// Goes through the same encoder as the store, so comparisons with the file check which record was
// written, not whether the byte layout is right.
std::string RecordBytes(const OptionsRecord& r) {
  OptionsBytes b = EncodeOptionsRecord(r);
  return std::string(b.begin(), b.end());
}

OptionsRecord Defaults() {
  OptionsRecord r;
  SetDefaultSettings(r);
  return r;
}

// Records every call, and what the settings file held when the activity
// log was resized.
class RecordingHooks : public SettingsHooks {
 public:
  explicit RecordingHooks(std::string path) : path_(std::move(path)) {}
  int SetDriverOptions(const OptionsRecord& r) override {
    calls.push_back("options");
    sentToDriver.push_back(r);
    return 0;
  }
  bool SetSmartEnabled(bool on) override {
    calls.push_back(on ? "smart on" : "smart off");
    // The answer is set by the test and does not depend on `on`, so a test can claim a switch in
    // either direction.
    return smartSwitches;
  }
  int ResizeActivityLog(int32_t kib) override {
    calls.push_back("resize " + std::to_string(kib));
    fileAtResize = test::ReadFile(path_);
    return 0;
  }
  int ReadControllerSettings(ControllerSettingsBlock& block) override {
    calls.push_back("read block");
    // Filled even when readResult is negative, so a test can tell whether the store used a block
    // whose read failed.
    block = controllerBlock;
    return readResult;
  }

  std::vector<std::string> calls;
  std::vector<OptionsRecord> sentToDriver;
  std::string fileAtResize;
  bool smartSwitches = false;
  ControllerSettingsBlock controllerBlock{};
  int readResult = 0;

 private:
  std::string path_;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() { log.SetTrace(2, 3); }
  std::string File() { return test::ReadFile(path); }
  std::string Trace() { return test::ReadFile(root / "var/log/orvik_messages"); }

  // The order of these members matters, as they are built from top to bottom: env and path need
  // root, hooks needs path, and store keeps references to log, flags and hooks, so it comes last
  // and is destroyed first.
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "file:" + (root / "wall"), "file:" + (root / "syslog")}};
  MessageLog log{env};
  DaemonFlags flags;
  std::string path = root / "usr/sbin/options";
  RecordingHooks hooks{path};
  SettingsStore store{env.paths(), log, flags, hooks};
};

TEST_F(SettingsStoreTest, PathIsMappedBelowTheRoot) { EXPECT_EQ(store.path(), path); }

TEST_F(SettingsStoreTest, RejectedFilesAreReplacedByDefaults) {
  OptionsRecord custom = Defaults();
  // Makes the record differ from the defaults, so a file accepted by mistake shows up in the
  // comparisons below.
  custom.errorThreshold = 9;
  struct Case {
    const char* name;
    bool exists;
    std::string content;
  } cases[] = {
      {"missing", false, ""},
      {"99 bytes", true, RecordBytes(custom).substr(0, 99)},
      {"pollInterval 0", true,
       [&] {
         auto r = custom;
         r.pollInterval = 0;
         return RecordBytes(r);
       }()},
      {"pollInterval 99", true,
       [&] {
         auto r = custom;
         r.pollInterval = 99;
         return RecordBytes(r);
       }()},
      {"pollInterval 200", true,
       [&] {
         auto r = custom;
         r.pollInterval = 200;
         return RecordBytes(r);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    // The file that the previous case had rewritten with defaults is gone by now, so a case sees
    // only its own content.
    if (c.exists) test::WriteFile(path, c.content);
    hooks.sentToDriver.clear();
    store.LoadSettings();
    EXPECT_EQ(store.Current(), Defaults());
    EXPECT_EQ(File(), RecordBytes(Defaults()));
    // One call, with the defaults: the rejected record must not reach the driver first.
    ASSERT_EQ(hooks.sentToDriver.size(), 1u);
    EXPECT_EQ(hooks.sentToDriver[0], Defaults());
  }
}

TEST_F(SettingsStoreTest, AcceptedFileIsUsedAsReadAndNotRewritten) {
  for (int32_t poll : {1, 98}) {
    OptionsRecord r = Defaults();
    r.pollInterval = poll;
    r.errorThreshold = 0;  // no clamping on load
    // A byte in a reserved field must come through the load unchanged.
    r.reserved47[3] = 0x5A;
    test::WriteFile(path, RecordBytes(r) + "trailing bytes are not read");
    hooks.calls.clear();
    store.LoadSettings();
    EXPECT_EQ(store.Current(), r);
    // A save would have added a "smart on" or "smart off" entry, so the single "options" also
    // shows that nothing was written back.
    EXPECT_EQ(hooks.calls, std::vector<std::string>{"options"});
  }
  EXPECT_NE(Trace().find("Reading: " + path + "\n"), std::string::npos);
  EXPECT_EQ(Trace().find("Saving: "), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveClampsOnlyTheDocumentedFields) {
  struct Case {
    int32_t poll, threshold, copy;
    // In the last row the threshold 33 is one above the limit and becomes 32, while poll 5 and
    // copy 1 are within bounds and stay.
    int32_t wantPoll, wantThreshold, wantCopy;
  } cases[] = {
      {200, 0, 0, 200, 1, 1},  // only the lower poll clamp
      {0, 50, 80, 1, 32, 80},  // the copy is clamped, not forced
      {-7, -3, -1, 1, 1, 1},  {5, 32, 50, 5, 32, 50}, {5, 33, 1, 5, 32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.poll << " " << c.threshold << " " << c.copy);
    OptionsRecord r = Defaults();
    r.pollInterval = c.poll;
    r.errorThreshold = c.threshold;
    r.controllerSettingCopy = c.copy;
    ASSERT_EQ(store.SaveSettings(r, nullptr), 0);
    // Starts as a copy of the input, so a save that altered another field would fail the
    // comparison.
    OptionsRecord want = r;
    want.pollInterval = c.wantPoll;
    want.errorThreshold = c.wantThreshold;
    want.controllerSettingCopy = c.wantCopy;
    EXPECT_EQ(store.Current(), want);
    EXPECT_EQ(File(), RecordBytes(want));
  }
  EXPECT_NE(Trace().find("Saving: " + path + "\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, ClientPollInterval200IsSavedThenRejectedAtNextStart) {
  OptionsRecord r = Defaults();
  r.pollInterval = 200;
  ASSERT_EQ(store.ReplaceSettings(r), 0);
  EXPECT_EQ(store.Current().pollInterval, 200);
  // A second store on the same path stands for the next start: it shares the file with the first
  // one but not the record in memory.
  SettingsStore next(env.paths(), log, flags, hooks);
  next.LoadSettings();
  EXPECT_EQ(next.Current(), Defaults());
}

TEST_F(SettingsStoreTest, ActivityLogIsResizedBeforeTheRecordIsWritten) {
  // Gives file and memory a known record first, so the resize below comes from the step from the
  // default size 100 to 256.
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  OptionsRecord r = Defaults();
  r.activityLogSize = 256;
  r.controllerSettingCopy = 80;
  hooks.calls.clear();
  ASSERT_EQ(store.ReplaceSettings(r), 0);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"resize 256", "smart on", "options"}));
  // The hook read the file while resizing; had the write come first, it would have seen the new
  // record.
  EXPECT_NE(hooks.fileAtResize, RecordBytes(store.Current())) << "written only after the resize";
  r.controllerSettingCopy = 50;  // a client's record always carries 50
  EXPECT_EQ(store.Current(), r);
  EXPECT_EQ(File(), RecordBytes(r));
  ASSERT_EQ(hooks.sentToDriver.size(), 1u);
  EXPECT_EQ(hooks.sentToDriver[0], r);

  hooks.calls.clear();
  ASSERT_EQ(store.ReplaceSettings(r), 0);  // same size: no resize
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"smart on", "options"}));
  hooks.calls.clear();
  ASSERT_EQ(store.ResetSettings(), 0);
  // Going back to the defaults changes the size from 256 to 100, so the log is resized again.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"resize 100", "smart on", "options"}));
  EXPECT_EQ(store.Current(), Defaults());
}

TEST_F(SettingsStoreTest, OnlyASmartSwitchSetsConfigChanged) {
  OptionsRecord off = Defaults();
  off.smartEnabled = 0;
  // The record turns SMART off, yet the hook reports that nothing was switched; the flag follows
  // the hook's answer, not the record.
  hooks.smartSwitches = false;
  ASSERT_EQ(store.SaveSettings(off, nullptr), 0);
  EXPECT_FALSE(flags.configChanged.load());
  EXPECT_EQ(hooks.calls.back(), "smart off");
  hooks.smartSwitches = true;
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  EXPECT_TRUE(flags.configChanged.load());
}

TEST_F(SettingsStoreTest, UnopenableFileFailsWithoutClampOrSideEffects) {
  // Works for root as well, whom permission bits would not stop.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a directory cannot be opened for writing
  OptionsRecord r = Defaults();
  r.errorThreshold = 50;
  r.activityLogSize = 300;
  EXPECT_EQ(store.ReplaceSettings(r), -1);
  EXPECT_TRUE(hooks.calls.empty());
  // ReplaceSettings sets 50 before it tries to save, so the field has changed even though the save
  // failed.
  r.controllerSettingCopy = 50;
  EXPECT_EQ(store.Current(), r) << "the new values stay in memory, unclamped";
  EXPECT_FALSE(flags.configChanged.load());
}

TEST_F(SettingsStoreTest, FailedWriteIsReportedAsFailure) {
  // /dev/full can be opened, but writes to it fail with ENOSPC. This reaches the failure after the
  // hooks have run, unlike a file that cannot be opened.
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  EXPECT_EQ(store.SaveSettings(Defaults(), nullptr), -1);
  hooks.sentToDriver.clear();
  EXPECT_EQ(store.ResetSettings(), -1);
  // The failed save ends ReplaceAndApply before the driver is told.
  EXPECT_TRUE(hooks.sentToDriver.empty());
}

TEST_F(SettingsStoreTest, SyncTakesTwoFieldsFromTheControllerBlock) {
  struct Case {
    uint8_t byte1, byte3;
    int32_t wantCopy, wantCorrect;
  } cases[] = {
      {77, 0x40 | 0x20, 77, 1},
      {200, 0xBF, 200, 0},  // every bit but bit 6
      {0, 0x40, 1, 1},      // the save's clamp applies
  };
  OptionsRecord start = Defaults();
  // A size other than the default shows that the sync keeps the fields it does not take from the
  // block.
  start.activityLogSize = 64;
  ASSERT_EQ(store.SaveSettings(start, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte1));
    hooks.controllerBlock.fill(0);
    hooks.controllerBlock[1] = c.byte1;
    hooks.controllerBlock[3] = c.byte3;
    hooks.calls.clear();
    ASSERT_EQ(store.SyncSettingsWithController(), 0);
    // Built from `start` in each round: a sync replaces both fields, so nothing of the previous
    // case may remain.
    OptionsRecord want = start;
    want.controllerSettingCopy = c.wantCopy;
    want.correctMismatches = c.wantCorrect;
    EXPECT_EQ(store.Current(), want);
    EXPECT_EQ(File(), RecordBytes(want));
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"read block", "smart on"}))
        << "never resizes, never sends the options";
  }
}

TEST_F(SettingsStoreTest, SyncFailsWhenTheBlockCannotBeRead) {
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  hooks.readResult = -1;
  // Would turn up as controllerSettingCopy if the store used the block despite the failed read.
  hooks.controllerBlock[1] = 9;
  EXPECT_EQ(store.SyncSettingsWithController(), -1);
  EXPECT_EQ(store.Current(), Defaults());
  hooks.readResult = 0;
  // With a directory in the file's place the block is read but the save cannot open its file,
  // which is the other way to get -1.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(store.SyncSettingsWithController(), -1) << "the save failed";
}

}  // namespace
}  // namespace orvik
