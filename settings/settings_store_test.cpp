/*
 * Runs a SettingsStore against real files below a temporary root, with RecordingHooks standing in
 * for the driver, the SMART switch, the activity log and the controller. The tests compare three
 * things after a load, save, replace, reset or sync: the record in memory, the bytes on disk and
 * the hook calls in their order. Others cover refused files, failed writes, driver refusals and
 * the lock order between a sync and a request handler. Resizes happen on the store's background
 * thread, so their results may be read only after WaitForBackgroundWrites.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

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
// log was resized (that runs on the store's background thread, so it is
// recorded apart and read after WaitForBackgroundWrites).
class RecordingHooks : public SettingsHooks {
 public:
  // The path must name the same file the store writes, or fileAtResize would show something else.
  explicit RecordingHooks(std::string path) : path_(std::move(path)) {}
  int SetDriverOptions(const OptionsRecord& r) override {
    calls.push_back("options");
    sentToDriver.push_back(r);
    return optionsResult;
  }
  // The answer is scripted through smartSwitches and does not depend on earlier calls, so a test
  // decides whether the store sees a change.
  bool SetSmartEnabled(bool on) override {
    calls.push_back(on ? "smart on" : "smart off");
    return smartSwitches;
  }
  // Kept out of `calls` because that vector has no lock and the test thread appends to it as well.
  int ResizeActivityLog(int32_t kib) override {
    resizes.push_back(kib);
    fileAtResize = test::ReadFile(path_);
    return 0;
  }
  int ReadControllerSettings(ControllerSettingsBlock& block) override {
    calls.push_back("read block");
    // The block is filled in even when readResult reports a failure, so a store that ignored the
    // result would be caught using it.
    block = controllerBlock;
    return readResult;
  }

  std::vector<std::string> calls;
  std::vector<OptionsRecord> sentToDriver;
  int optionsResult = 0;
  std::vector<int32_t> resizes;
  std::string fileAtResize;
  bool smartSwitches = false;
  ControllerSettingsBlock controllerBlock{};
  int readResult = 0;

 private:
  std::string path_;
};

// Member order matters: the store holds references to the members above it and is destroyed first.
// Its background writer then runs what is still queued, which may call hooks, so hooks and the
// root must outlive it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() { log.SetTrace(2, 3); }
  std::string File() { return test::ReadFile(path); }
  std::string Trace() { return test::ReadFile(root / "var/log/orvik_messages"); }
  std::string LogFile() { return test::ReadFile(root / "var/log/Orvik.log"); }

  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "file:" + (root / "wall"), "file:" + (root / "syslog")}};
  MessageLog log{env};
  DaemonFlags flags;
  std::string path = root / "usr/sbin/options";
  RecordingHooks hooks{path};
  EventRing events;
  SettingsStore store{env.paths(), log, flags, hooks, &events};
};

// The other tests read and plant files at `path`, so they depend on the store having worked out
// the same name.
TEST_F(SettingsStoreTest, PathIsMappedBelowTheRoot) { EXPECT_EQ(store.path(), path); }

TEST_F(SettingsStoreTest, RejectedFilesAreReplacedByDefaults) {
  OptionsRecord custom = Defaults();
  // Differs from the default 32, so a refused file whose fields leaked into the record would show.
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
  // One store serves all the rounds, so each load must also displace the record left by the round
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.exists) test::WriteFile(path, c.content);
    hooks.sentToDriver.clear();
    store.LoadSettings();
    EXPECT_EQ(store.Current(), Defaults());
    EXPECT_EQ(File(), RecordBytes(Defaults()));
    // The driver gets the settings once per load, also when they are the defaults and not the
    // file's.
    ASSERT_EQ(hooks.sentToDriver.size(), 1u);
    EXPECT_EQ(hooks.sentToDriver[0], Defaults());
  }
}

TEST_F(SettingsStoreTest, AcceptedFileIsUsedAsReadAndNotRewritten) {
  // Both ends of the accepted range; 0 and 99 are refused in the test above.
  for (int32_t poll : {1, 98}) {
    OptionsRecord r = Defaults();
    r.pollInterval = poll;
    r.errorThreshold = 0;  // no clamping on load
    r.reserved47[3] = 0x5A;
    test::WriteFile(path, RecordBytes(r) + "trailing bytes are not read");
    hooks.calls.clear();
    store.LoadSettings();
    EXPECT_EQ(store.Current(), r);
    // A save would have added a SMART call, so the lone "options" shows that the load passed the
    // record on without saving it.
    EXPECT_EQ(hooks.calls, std::vector<std::string>{"options"});
  }
  EXPECT_NE(Trace().find("Reading: " + path + "\n"), std::string::npos);
  EXPECT_EQ(Trace().find("Saving: "), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveClampsOnlyPollIntervalThresholdAndCopy) {
  // The limits are at least 1 for the poll interval, 1 to 32 for the threshold and at least 1 for
  // the copy. Thus -7, -3, -1 becomes 1, 1, 1, and a threshold of 33 becomes 32.
  struct Case {
    int32_t poll, threshold, copy;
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
    // Starts from the input and changes three fields, so a clamp on some other field would fail
    // the comparison.
    OptionsRecord want = r;
    want.pollInterval = c.wantPoll;
    want.errorThreshold = c.wantThreshold;
    want.controllerSettingCopy = c.wantCopy;
    EXPECT_EQ(store.Current(), want);
    EXPECT_EQ(File(), RecordBytes(want));
  }
  EXPECT_NE(Trace().find("Saving: " + path + "\n"), std::string::npos);
}

// Saving has no upper poll limit but loading does: 200 is above 98, so a second store on the same
// path judges the file damaged and takes the defaults. Until then the running store keeps 200.
TEST_F(SettingsStoreTest, ClientPollInterval200IsSavedThenRejectedAtNextStart) {
  OptionsRecord r = Defaults();
  r.pollInterval = 200;
  ASSERT_EQ(store.ReplaceSettings(r), 0);
  EXPECT_EQ(store.Current().pollInterval, 200);
  SettingsStore next(env.paths(), log, flags, hooks);
  next.LoadSettings();
  EXPECT_EQ(next.Current(), Defaults());
}

TEST_F(SettingsStoreTest, RecordIsWrittenBeforeTheDriverAndTheResize) {
  // Gives the store a known previous record. With a null `previous` no resize is asked for, which
  // is why only 256 shows up below.
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  OptionsRecord r = Defaults();
  r.activityLogSize = 256;
  r.controllerSettingCopy = 80;
  hooks.calls.clear();
  ASSERT_EQ(store.ReplaceSettings(r), 0);
  r.controllerSettingCopy = 50;  // a client's record always carries 50
  EXPECT_EQ(store.Current(), r);
  EXPECT_EQ(File(), RecordBytes(r));
  // The SMART switch belongs to the save; the driver call follows only once the save has
  // succeeded.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"smart on", "options"}));
  ASSERT_EQ(hooks.sentToDriver.size(), 1u);
  EXPECT_EQ(hooks.sentToDriver[0], r);
  store.WaitForBackgroundWrites();
  EXPECT_EQ(hooks.resizes, std::vector<int32_t>{256});
  EXPECT_EQ(hooks.fileAtResize, RecordBytes(r)) << "the record is on disk before the resize";

  hooks.calls.clear();
  ASSERT_EQ(store.ReplaceSettings(r), 0);  // same size: no resize
  ASSERT_EQ(store.ResetSettings(), 0);
  store.WaitForBackgroundWrites();
  // Replacing 256 by 256 queues nothing, while the reset goes from 256 back to 100 and queues the
  // second resize.
  EXPECT_EQ(hooks.resizes, (std::vector<int32_t>{256, 100}));
  EXPECT_EQ(store.Current(), Defaults());
}

// The inode number tells the two ways of writing apart: a write in place keeps it, a replacement
// brings a new file. Only the size decides, so 100 bytes of x are overwritten in place although
// they are no valid record.
TEST_F(SettingsStoreTest, WholeFileIsRewrittenInPlaceOtherwiseReplaced) {
  struct Case {
    const char* name;
    std::string before;
    bool sameFile;
  } cases[] = {
      {"100 bytes", std::string(100, 'x'), true},
      {"short", std::string(40, 'x'), false},
      {"long", std::string(300, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(path, c.before);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(File(), RecordBytes(Defaults()));
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
  }
  // A planted link is replaced, never written through.
  std::string elsewhere = root / "elsewhere";
  // The target is exactly 100 bytes long, the size that would be written in place if the link were
  // followed.
  test::WriteFile(elsewhere, std::string(100, 'y'));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  EXPECT_EQ(test::ReadFile(elsewhere), std::string(100, 'y'));
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report a regular file either way.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(File(), RecordBytes(Defaults()));
  // Only a load sets a damaged file aside; a save replaces it without keeping a copy.
  EXPECT_FALSE(test::FileExists(path + ".bad"));
}

TEST_F(SettingsStoreTest, DamagedFileIsKeptBesideWithOneWarning) {
  OptionsRecord zeroPoll = Defaults();
  zeroPoll.pollInterval = 0;
  struct Case {
    const char* name;
    std::string content;  // empty: a FIFO
    const char* reason;
  } cases[] = {
      {"short", RecordBytes(Defaults()).substr(0, 99), "(99 bytes instead of 100)"},
      {"pollInterval", RecordBytes(zeroPoll), "(pollInterval 0 is outside 1 to 98)"},
      {"FIFO", "", "(not a regular file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    ::unlink((path + ".bad").c_str());
    // Empty content marks the FIFO case. It counts as damaged, not unreadable, because
    // ReadSettingsFile maps EINVAL to kDamaged.
    if (c.content.empty())
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    else
      test::WriteFile(path, c.content);
    // Counted anew in each round because the log keeps growing; the load must add exactly one
    // line.
    size_t linesBefore = test::ReadLines(root / "var/log/Orvik.log").size();
    store.LoadSettings();
    EXPECT_EQ(store.Current(), Defaults());
    EXPECT_EQ(File(), RecordBytes(Defaults()));
    struct stat bad {};
    ASSERT_EQ(::lstat((path + ".bad").c_str(), &bad), 0);
    // The rename moves the FIFO as it is. Only its type is checked, since reading a FIFO that has
    // no writer could block the test.
    if (c.content.empty())
      EXPECT_TRUE(S_ISFIFO(bad.st_mode));
    else
      EXPECT_EQ(test::ReadFile(path + ".bad"), c.content);
    std::vector<std::string> lines = test::ReadLines(root / "var/log/Orvik.log");
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_NE(lines.back().find("(WARNING) : Settings file " + path + " is damaged " + c.reason +
                                "; kept as " + path + ".bad; defaults used"),
              std::string::npos)
        << lines.back();
  }
}

TEST_F(SettingsStoreTest, DriverRefusalKeepsTheRecordAndIsLoggedAndPosted) {
  // SaveSettings does not send the options to the driver, so this puts a record in place without
  // adding to the refusals counted below.
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  hooks.optionsResult = -1;
  struct Case {
    std::function<int()> change;
    SettingsChange kind;
  } cases[] = {
      {[&] {
         OptionsRecord r = Defaults();
         r.errorThreshold = 7;
         return store.ReplaceSettings(r);
       },
       SettingsChange::kSet},
      {[&] { return store.ResetSettings(); }, SettingsChange::kReset},
  };
  // Follows the ring's counter: each refusal adds one event, and the counter's new value is the
  // number to fetch it by.
  uint32_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    EXPECT_EQ(c.change(), 0) << "the reply stays success";
    EXPECT_EQ(File(), RecordBytes(store.Current())) << "saved and in force";
    std::vector<std::string> lines = test::ReadLines(root / "var/log/Orvik.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(
        lines.back().find("(ERROR) : The driver refused the settings; they are saved and in force"),
        std::string::npos);
    ASSERT_EQ(events.eventCounter(), ++posted);
    std::optional<OperationEvent> e = events.GetEvent(posted);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type(), EVENT_SETTINGS);
    EXPECT_EQ(e->b(1), 1);
    EXPECT_EQ(e->b(2), uint8_t(c.kind));
  }
  hooks.optionsResult = 0;
  ASSERT_EQ(store.ResetSettings(), 0);
  EXPECT_EQ(events.eventCounter(), posted) << "an accepted record posts nothing";
}

TEST_F(SettingsStoreTest, SyncRunsOnlyTheSmartSwitchInsideTheDriverSection) {
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  hooks.controllerBlock[1] = 77;
  hooks.calls.clear();
  // The callback stands in for the database thread's lock. The record must already be on disk when
  // it is entered, so that no file write happens under that lock; only the SMART switch runs
  // between "lock" and "unlock".
  ASSERT_EQ(store.SyncSettingsWithController([&](const std::function<void()>& section) {
    bool written =
        File() == RecordBytes(store.Current()) && store.Current().controllerSettingCopy == 77;
    hooks.calls.push_back(written ? "lock, file written" : "lock, file not written");
    section();
    hooks.calls.push_back("unlock");
  }),
            0);
  EXPECT_EQ(hooks.calls,
            (std::vector<std::string>{"read block", "lock, file written", "smart on", "unlock"}));
}

TEST_F(SettingsStoreTest, SyncDriverSectionWaitsForASaveHoldingTheOuterLock) {
  // A request handler holds the database lock and then saves; the sync's
  // section takes the database lock. Neither may wait on the other.
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  std::mutex database;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, saved = false, inTime = false;
  std::thread handler;
  // The sync calls this on the test thread after its own save. If the store still held its lock
  // here, the handler's save could not finish, while this thread would be waiting for that save.
  ASSERT_EQ(store.SyncSettingsWithController([&](const std::function<void()>& section) {
    handler = std::thread([&] {
      std::lock_guard<std::mutex> l(database);
      {
        std::lock_guard<std::mutex> g(m);
        held = true;
      }
      cv.notify_all();
      OptionsRecord r = Defaults();
      r.errorThreshold = 5;
      store.ReplaceSettings(r);
      std::lock_guard<std::mutex> g(m);
      saved = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return held; });
    // The handler's save ends while it holds the lock, unless it waits on us.
    inTime = cv.wait_for(g, std::chrono::seconds(10), [&] { return saved; });
    // Leaving without the section lets the sync return and release what it holds, so a wrong lock
    // order ends as a failed check after ten seconds and not as a hang.
    if (!inTime) return;
    g.unlock();
    // Waits until the handler has let go of the database lock, then runs the switch under it as
    // the database thread would.
    std::lock_guard<std::mutex> l(database);
    section();
  }),
            0);
  handler.join();
  EXPECT_TRUE(inTime) << "the save waited for the sync, which waited for the lock";
  // The sync started from an older record with threshold 32; it must not put that back over the
  // handler's 5.
  EXPECT_EQ(store.Current().errorThreshold, 5);
  // The handler's save ends with "options", so a final "smart on" can only come from the sync's
  // section.
  EXPECT_EQ(hooks.calls.back(), "smart on") << "the sync switched after the save";
}

// The flag follows the hook's answer, not the value saved: turning SMART off leaves it clear as
// long as the hook reports no change.
TEST_F(SettingsStoreTest, OnlyASmartSwitchSetsConfigChanged) {
  OptionsRecord off = Defaults();
  off.smartEnabled = 0;
  hooks.smartSwitches = false;
  ASSERT_EQ(store.SaveSettings(off, nullptr), 0);
  EXPECT_FALSE(flags.configChanged.load());
  EXPECT_EQ(hooks.calls.back(), "smart off");
  hooks.smartSwitches = true;
  ASSERT_EQ(store.SaveSettings(Defaults(), nullptr), 0);
  EXPECT_TRUE(flags.configChanged.load());
}

TEST_F(SettingsStoreTest, UnopenableFileFailsWithoutClampOrSideEffects) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a directory cannot be opened for writing
  OptionsRecord r = Defaults();
  // A successful save would clamp this to 32, so finding 50 in memory shows that the clamps were
  // not applied.
  r.errorThreshold = 50;
  r.activityLogSize = 300;
  EXPECT_EQ(store.ReplaceSettings(r), -1);
  EXPECT_TRUE(hooks.calls.empty());
  r.controllerSettingCopy = 50;
  EXPECT_EQ(store.Current(), r) << "the new values stay in memory, unclamped";
  EXPECT_FALSE(flags.configChanged.load());
}

TEST_F(SettingsStoreTest, FailedWriteIsReportedAsFailure) {
  // With the directory gone there is no file to overwrite and no place for a new one, so both ways
  // of writing fail.
  std::filesystem::remove_all(root / "usr/sbin");  // nowhere to put the file
  EXPECT_EQ(store.SaveSettings(Defaults(), nullptr), -1);
  hooks.sentToDriver.clear();
  EXPECT_EQ(store.ResetSettings(), -1);
  // After a failed save the driver must not be given a record that would be lost at the next
  // start.
  EXPECT_TRUE(hooks.sentToDriver.empty());
  EXPECT_NE(LogFile().find("(ERROR) : Cannot save the settings to " + path), std::string::npos);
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
  // Not the default 100, so a sync that fell back to defaults for the other fields would show.
  start.activityLogSize = 64;
  ASSERT_EQ(store.SaveSettings(start, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte1));
    hooks.controllerBlock.fill(0);
    hooks.controllerBlock[1] = c.byte1;
    hooks.controllerBlock[3] = c.byte3;
    hooks.calls.clear();
    ASSERT_EQ(store.SyncSettingsWithController(), 0);
    // Built from `start` in each round, because a sync overwrites both fields and nothing from the
    // round before may remain.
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
  hooks.controllerBlock[1] = 9;
  EXPECT_EQ(store.SyncSettingsWithController(), -1);
  EXPECT_EQ(store.Current(), Defaults());
  hooks.readResult = 0;
  // The file has to go first, as mkdir fails on a name that exists. The directory then makes the
  // save fail although the block is read.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(store.SyncSettingsWithController(), -1) << "the save failed";
}

}  // namespace
}  // namespace orvik
