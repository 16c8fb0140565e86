/*
 * Drives ActivityLog against a log file in a temporary root and checks both sides of it: the raw
 * bytes on disk, compared with the documented layout, and the values the public calls return. The
 * base fixture pins the clock and the time zone so that stamped records have known bytes. Numbered
 * records, told apart by value 1, show which entries survive a wrap, a resize or a recovery, and
 * in what order. A second fixture attaches a MessageLog, so that the warnings logged when a bad
 * file is replaced or repaired can be checked too.
 */
#include "log/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "log/message_log.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

using Raw = std::vector<uint8_t>;

Raw FileBytes(const std::string& path) {
  std::string s = test::ReadFile(path);
  // Converting from char to uint8_t makes a byte such as 0xEE compare as 238 even where plain char
  // is signed.
  return Raw(s.begin(), s.end());
}

Raw Slice(const Raw& b, size_t off, size_t n) {
  // A range beyond the end gives an empty result, so a file that is too short fails the comparison
  // instead of forming iterators outside the vector.
  if (off + n > b.size()) return {};
  return Raw(b.begin() + long(off), b.begin() + long(off + n));
}

// A record told apart by its first value only.
ActivityRecord Numbered(int32_t n) {
  ActivityRecord r;
  r.code = ACTIVITY_CHECK_COMPLETED_CORRECTED;
  // The time fields and value 2 stay 0, and raw appends are not stamped, so a record read back can
  // be compared whole with Numbered(n).
  r.value1 = n;
  return r;
}

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records hold local time. Without a fixed zone, reloaded by tzset, the expected hour and day
    // bytes would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string File() { return root / "usr/sbin/activitylog"; }

  // Declaration order matters: the log is built from the paths and holds on to the clock, so both
  // come before it and are destroyed after it.
  test::TempRoot root;
  Paths paths{root.path()};
  test::ManualClock clock{1781805723};  // Thu 2026-06-18 18:02:03 UTC
  ActivityLog log{paths, nullptr, clock};
};

TEST_F(ActivityLogTest, NewDefaultFileHasHeaderAndZeroedRing) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  Raw b = FileBytes(File());
  // 100 * 1024 bytes. The ring takes 14 + 5688 * 18 = 102398 of them, so two spare bytes follow
  // the last slot; the zero check below covers them as well.
  ASSERT_EQ(b.size(), 102400u);
  // Tags 11 02, current 0, highest 0, capacity 5688 = 0x1638.
  EXPECT_EQ(Slice(b, 0, 14), (Raw{0x11, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0x16, 0, 0}));
  EXPECT_EQ(Slice(b, 14, b.size() - 14), Raw(b.size() - 14, 0));
  EXPECT_EQ(log.CountActivityRecords(), 0);
  ActivityRecord r;
  EXPECT_EQ(log.ReadActivityRecord(0, &r), -1);
}

TEST_F(ActivityLogTest, FirstAppendsFillSlotsFromOffset14WithLocalTime) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  // The drive number is wider than its byte in the record: 0x1234 is stored as 0x34.
  log.AppendActivityRecord(0x1234, ACTIVITY_REBUILD_STARTED);
  log.AppendActivityRecord(2, ACTIVITY_CHECK_COMPLETED_CORRECTED, 5, 2);
  Raw b = FileBytes(File());
  ASSERT_EQ(b.size(), 102400u);
  // After two appends, current and highest are both 2. Slot 1 starts at 14, slot 2 at 14 + 18 =
  // 32, and the untouched slot 3 at 50.
  EXPECT_EQ(Slice(b, 0, 14), (Raw{0x11, 0x02, 2, 0, 0, 0, 2, 0, 0, 0, 0x38, 0x16, 0, 0}));
  // code, drive (low byte), weekday 4, 18:02:03, century 20, year 26, month 5, day 18.
  EXPECT_EQ(Slice(b, 14, 18), (Raw{1, 0x34, 4, 18, 2, 3, 20, 26, 5, 18, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(b, 32, 18), (Raw{13, 2, 4, 18, 2, 3, 20, 26, 5, 18, 5, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(Slice(b, 50, 18), Raw(18, 0));

  ActivityRecord r;
  ASSERT_EQ(log.ReadActivityRecord(1, &r), 0);
  EXPECT_EQ(r.code, 13);
  EXPECT_EQ(r.value1, 5);
  EXPECT_EQ(r.value2, 2);
}

TEST_F(ActivityLogTest, RingWrapsAfterCapacityAndReadsOldestFirst) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  // Fills the ring exactly. Current and highest both reach 5688 (0x1638), and nothing has been
  // overwritten yet.
  for (int i = 1; i <= 5688; ++i) log.AppendRawActivityRecord(Numbered(i));
  Raw b = FileBytes(File());
  EXPECT_EQ(Slice(b, 2, 8), (Raw{0x38, 0x16, 0, 0, 0x38, 0x16, 0, 0}));

  // One more append wraps: current goes back to 1 while highest stays at 5688. Value 1 in slot 1
  // gives way to 5689, which leaves value 2 as the oldest.
  log.AppendRawActivityRecord(Numbered(5689));
  b = FileBytes(File());
  EXPECT_EQ(b.size(), 102400u);
  EXPECT_EQ(Slice(b, 0, 14), (Raw{0x11, 0x02, 1, 0, 0, 0, 0x38, 0x16, 0, 0, 0x38, 0x16, 0, 0}));
  EXPECT_EQ(Slice(b, 14 + 10, 4), (Raw{0x39, 0x16, 0, 0}));  // slot 1 now holds 5689

  EXPECT_EQ(log.CountActivityRecords(), 5688);
  ActivityRecord r;
  ASSERT_EQ(log.ReadActivityRecord(0, &r), 0);
  EXPECT_EQ(r.value1, 2);  // slot 2, the oldest
  ASSERT_EQ(log.ReadActivityRecord(5687, &r), 0);
  EXPECT_EQ(r.value1, 5689);  // slot 1, the newest
  // Index 5686 is slot 5688 and index 5687 is slot 1, so this pair of reads crosses the point
  // where the ring wraps.
  ASSERT_EQ(log.ReadActivityRecord(5686, &r), 0);
  EXPECT_EQ(r.value1, 5688);
  EXPECT_EQ(log.ReadActivityRecord(5688, &r), -1);
  EXPECT_EQ(log.ReadActivityRecord(-1, &r), -1);
}

TEST_F(ActivityLogTest, SizesGiveCapacityOrRefusal) {
  struct Case {
    int32_t kib;
    int result;
    long length;
    int32_t capacity;
  };
  // A size that gives no ring leaves the file as it was, never truncated.
  const Case cases[] = {
      {1, 0, 1024, 56}, {100, 0, 102400, 5688}, {0, -1, 102400, 5688}, {-3, -1, 102400, 5688}};
  for (const Case& c : cases) {
    log.SetActivityLogSize(c.kib);
    EXPECT_EQ(log.CreateActivityLog(), c.result) << c.kib;
    Raw b = FileBytes(File());
    EXPECT_EQ(long(b.size()), c.length) << c.kib;
    if (c.length) {
      // Two bytes are enough for the capacities used here: 5688 is 0x1638, stored as 0x38, 0x16,
      // 0, 0.
      EXPECT_EQ(Slice(b, 10, 4), (Raw{uint8_t(c.capacity), uint8_t(c.capacity >> 8), 0, 0}));
    }
  }
  EXPECT_EQ(ActivityLogCapacity(kMaxActivityLogKiB + 1), 0);
}

TEST_F(ActivityLogTest, ShrinkingKeepsTheNewestRecordsInOrder) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  for (int i = 1; i <= 100; ++i) log.AppendRawActivityRecord(Numbered(i));
  // 1 KiB has 56 slots, so of records 1 to 100 the newest 56 stay, 45 to 100. Index i must
  // therefore hold 45 + i.
  ASSERT_EQ(log.ResizeActivityLog(1), 0);
  EXPECT_EQ(FileBytes(File()).size(), 1024u);
  EXPECT_FALSE(test::FileExists(File() + ".old"));
  ASSERT_EQ(log.CountActivityRecords(), 56);
  for (int i = 0; i < 56; ++i) {
    ActivityRecord r;
    ASSERT_EQ(log.ReadActivityRecord(i, &r), 0);
    EXPECT_EQ(r, Numbered(45 + i)) << i;
  }
  // Growing again carries all 56 without wrapping.
  ASSERT_EQ(log.ResizeActivityLog(100), 0);
  EXPECT_EQ(log.CountActivityRecords(), 56);
  ActivityRecord r;
  ASSERT_EQ(log.ReadActivityRecord(55, &r), 0);
  EXPECT_EQ(r.value1, 100);
}

TEST_F(ActivityLogTest, FailedResizeLeavesTheFileAsItWas) {
  // With no log on disk a resize is refused, and it must not create one as a side effect.
  EXPECT_EQ(log.ResizeActivityLog(1), -1);
  EXPECT_FALSE(test::FileExists(File()));

  // Set explicitly, so that the 102400 bytes expected below do not depend on what the refused
  // resize to 1 KiB did to the configured size.
  log.SetActivityLogSize(100);
  ASSERT_EQ(log.CreateActivityLog(), 0);
  for (int i = 1; i <= 3; ++i) log.AppendRawActivityRecord(Numbered(i));
  for (int32_t kib : {0, -1, kMaxActivityLogKiB + 1}) {
    EXPECT_EQ(log.ResizeActivityLog(kib), -1) << kib;
    EXPECT_EQ(FileBytes(File()).size(), 102400u) << kib;
    EXPECT_EQ(log.CountActivityRecords(), 3) << kib;
  }
}

TEST_F(ActivityLogTest, MissingFileIsCreatedAtAppend) {
  ASSERT_FALSE(test::FileExists(File()));
  // Counting reports the missing file and leaves creation to the append, which makes the file at
  // the default size.
  EXPECT_EQ(log.CountActivityRecords(), -1);
  log.AppendActivityRecord(0, ACTIVITY_INIT_STARTED);
  EXPECT_EQ(FileBytes(File()).size(), 102400u);
  EXPECT_EQ(log.CountActivityRecords(), 1);
}

TEST_F(ActivityLogTest, FileShorterThanHeaderTakesEveryAppendInSlotOne) {
  // An empty file has no header to read, hence -2 from the count. An append instead takes the
  // missing header as zeros, so the capacity is 0 and the next slot is 1 both times.
  test::WriteFile(File(), "");
  EXPECT_EQ(log.CountActivityRecords(), -2);
  log.AppendActivityRecord(1, ACTIVITY_REBUILD_STARTED);
  log.AppendActivityRecord(1, ACTIVITY_REBUILD_COMPLETED);
  Raw b = FileBytes(File());
  // One header and one record, 14 + 18: the second append overwrote the first. The tags stay 0
  // because appends carry them over, and highest stays 0, so the count afterwards is 0 and reads
  // are refused.
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(Slice(b, 0, 14), (Raw{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b[14], ACTIVITY_REBUILD_COMPLETED);
  EXPECT_EQ(log.CountActivityRecords(), 0);
  ActivityRecord r;
  EXPECT_EQ(log.ReadActivityRecord(0, &r), -1);
}

TEST_F(ActivityLogTest, DamagedHeaderIsReplacedInsteadOfWritingOutsideTheRing) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  Raw b = FileBytes(File());
  // Byte 13 is the top byte of the little-endian capacity, which becomes 0x7F001638. Slots
  // computed from it would lie far past the end of the file.
  b[13] = 0x7F;  // capacity far beyond the file
  test::WriteFile(File(), std::string(b.begin(), b.end()));
  log.AppendRawActivityRecord(Numbered(7));
  EXPECT_EQ(FileBytes(File()).size(), 102400u);
  EXPECT_EQ(log.CountActivityRecords(), 1);
}

TEST_F(ActivityLogTest, ConcurrentAppendsLoseNoHeaderUpdate) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) log.AppendRawActivityRecord(Numbered(t * 1000 + i));
    });
  for (auto& th : threads) th.join();
  // 4 * 50 appends stay well below 5688 slots, so the count equals the number of appends; two
  // threads reading the same header would make it smaller. The order between threads is left open.
  EXPECT_EQ(log.CountActivityRecords(), 200);
}

TEST_F(ActivityLogTest, AppendTracesEntryAndFileRead) {
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog messages(env);
  messages.SetTrace(2, TRACE_REQUESTS | TRACE_ENTRY);
  // No clock is passed, so this log stamps from the system clock; the test looks only at trace
  // lines, not at record times.
  ActivityLog traced(paths, &messages);
  traced.AppendActivityRecord(0, ACTIVITY_CHECK_STARTED);
  messages.CloseTraceFile();
  std::string trace = test::ReadFile(root / "var/log/orvik_messages");
  EXPECT_NE(trace.find(": WriteToActivity()\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(": Reading: " + File() + "\n"), std::string::npos) << trace;
}

// A log that reports into files of the root, for the lines it logs.
class ActivityLogReportTest : public ActivityLogTest {
 protected:
  // Reads the file anew at each call, so a test can take its length before an action and look only
  // at what was added.
  std::string LogFile() { return test::ReadFile(root / "var/log/Orvik.log"); }
  // The log keeps a pointer to the messages, which are built from the environment, so the three
  // must be declared in this order.
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog messages{env};
  ActivityLog reported{paths, &messages};
};

TEST_F(ActivityLogReportTest, RecoveryAtStart) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    int32_t wantCount;
    int32_t wantNewest;  // value1 of the newest record, 0 for none
    const char* logged;  // a WARNING text, or empty
  } cases[] = {
      {"whole log", [] {}, 3, 3, ""},
      {"missing log with .old beside",
       [&] { ASSERT_EQ(::rename(File().c_str(), (File() + ".old").c_str()), 0); }, 3, 3,
       "was missing; recovered from"},
      {"torn newest record",
       [&] {
         Raw b = FileBytes(File());
         // Overwrites slot 3, at 14 + 2 * 18 = 50, while the header still names it as the newest.
         // Recovery must step back to record 2.
         for (size_t i = 0; i < 18; ++i) b[14 + 2 * 18 + i] = 0xEE;
         test::WriteFile(File(), std::string(b.begin(), b.end()));
       },
       2, 2, "a torn last record was dropped"},
      {"damaged header",
       [&] {
         Raw b = FileBytes(File());
         // Byte 9 is the top byte of highest, turning 3 into 0x7F000003. The header can't be
         // relied on, so the records go aside with the file and the new log starts at 0.
         b[9] = 0x7F;  // highest far beyond the capacity
         test::WriteFile(File(), std::string(b.begin(), b.end()));
       },
       0, 0, "has a damaged header; kept as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    std::filesystem::remove(File() + ".bad");
    ASSERT_EQ(reported.CreateActivityLog(), 0);
    for (int i = 1; i <= 3; ++i) reported.AppendRawActivityRecord(Numbered(i));
    c.damage();
    // Planted in every case, so the removal of leftovers is also checked when the log itself needs
    // no repair.
    test::WriteFile(File() + ".resize.tmp.Ab12Cd", "left by a crash");
    test::WriteFile(File() + ".new", "left by a crash");
    // Taken after the damage is done, so that the text added later comes from the recovery alone.
    std::string before = LogFile();
    reported.RecoverAtStart();
    EXPECT_FALSE(test::FileExists(File() + ".resize.tmp.Ab12Cd"));
    EXPECT_FALSE(test::FileExists(File() + ".new"));
    EXPECT_EQ(reported.CountActivityRecords(), c.wantCount);
    ActivityRecord newest;
    if (c.wantCount > 0) {
      ASSERT_EQ(reported.ReadActivityRecord(c.wantCount - 1, &newest), 0);
      EXPECT_EQ(newest.value1, c.wantNewest);
    }
    std::string added = LogFile().substr(before.size());
    if (*c.logged) {
      EXPECT_NE(added.find(std::string("(WARNING) : Activity log ") + File()), std::string::npos)
          << added;
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "");
    }
    EXPECT_FALSE(test::FileExists(File() + ".old"));
    // Appends go on after the recovered record.
    reported.AppendRawActivityRecord(Numbered(9));
    EXPECT_EQ(reported.CountActivityRecords(), c.wantCount + 1);
  }
}

TEST_F(ActivityLogReportTest, GarbageOrNonRegularLogIsSetAsideByEveryPath) {
  struct Path {
    const char* name;
    std::function<void()> use;
  } paths[] = {
      {"count", [&] { EXPECT_EQ(reported.CountActivityRecords(), 0); }},
      {"read",
       [&] {
         ActivityRecord r;
         EXPECT_EQ(reported.ReadActivityRecord(0, &r), -1);
       }},
      {"append", [&] { reported.AppendActivityRecord(0, ACTIVITY_REBUILD_STARTED); }},
  };
  for (bool fifo : {false, true}) {
    for (const Path& p : paths) {
      SCOPED_TRACE(std::string(p.name) + (fifo ? " FIFO" : " garbage"));
      std::filesystem::remove(File());
      std::filesystem::remove(File() + ".bad");
      if (fifo)
        ASSERT_EQ(::mkfifo(File().c_str(), 0644), 0);
      else
        test::WriteFile(File(), std::string(102400, '\x7A'));  // a header of huge counts
      std::string before = LogFile();
      // A plain blocking open of a FIFO waits for the other end, so a path that opened it that way
      // would hang the test here.
      p.use();  // neither blocks nor reads the garbage as records
      std::string added = LogFile().substr(before.size());
      EXPECT_NE(added.find("(WARNING) : Activity log " + File() +
                           (fifo ? " is not a regular file" : " has a damaged header") +
                           "; kept as " + File() + ".bad, a new one is started"),
                std::string::npos)
          << added;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(File() + ".bad")));
      // Counting and reading also start a new log here, unlike for a missing file, where a count
      // only returns -1.
      EXPECT_EQ(FileBytes(File()).size(), 102400u);
      // The new log holds 1 record if the path under test was the append, otherwise 0.
      EXPECT_LE(reported.CountActivityRecords(), 1);
    }
  }
}

TEST_F(ActivityLogTest, AppendsDuringResizesAreCarriedOverInOrder) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  std::thread appender([this] {
    for (int i = 0; i < 300; ++i) log.AppendRawActivityRecord(Numbered(i));
  });
  // The sizes only grow from 100 KiB, so 300 records fit throughout and none may be dropped. How
  // many appends fall inside a resize varies from run to run; the checks hold either way.
  for (int32_t kib : {200, 300, 400, 500, 600}) EXPECT_EQ(log.ResizeActivityLog(kib), 0);
  appender.join();
  ASSERT_EQ(log.CountActivityRecords(), 300);
  for (int i = 0; i < 300; ++i) {
    ActivityRecord r;
    ASSERT_EQ(log.ReadActivityRecord(i, &r), 0);
    // Value i at index i, with a count of 300, rules out lost, doubled and swapped records
    // together.
    ASSERT_EQ(r.value1, i);
  }
}

TEST_F(ActivityLogTest, ResizeLeavesNoFileBesideTheLog) {
  ASSERT_EQ(log.CreateActivityLog(), 0);
  for (int i = 1; i <= 5; ++i) log.AppendRawActivityRecord(Numbered(i));
  ASSERT_EQ(log.ResizeActivityLog(4), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root / "usr/sbin"))
    names.push_back(e.path().filename().string());
  // Comparing the whole directory listing catches a leftover under any name, not just the known
  // scratch names.
  EXPECT_EQ(names, std::vector<std::string>{"activitylog"});
  EXPECT_EQ(FileBytes(File()).size(), 4096u);
  EXPECT_EQ(log.CountActivityRecords(), 5);
}

}  // namespace
}  // namespace orvik
