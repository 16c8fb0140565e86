/*
 * Exercises pid file reading, ownership and removal with real files and locks below a temporary
 * root. The test process plays the daemon: a HeldPidFile locks the file for this process whatever
 * number it was told to write, so a test can make the number and the lock holder agree or differ.
 */
#include "core/pid_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

TEST(PidFile, ReadsNumberTextOrMissing) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  EXPECT_EQ(ReadPidFile(p), -1);
  // A literal 0, other text and an empty file all give 0, so only a value above 0 may be taken as
  // a process id.
  const std::pair<const char*, int> cases[] = {
      {"0\n", 0}, {"hello\n", 0}, {"1234\n", 1234}, {"", 0}};
  for (auto [text, value] : cases) {
    test::WriteFile(p, text);
    EXPECT_EQ(ReadPidFile(p), value) << text;
  }
  HeldPidFile held;
  ASSERT_EQ(held.Create(p, 4321), 0);
  EXPECT_EQ(test::ReadFile(p), "4321\n");
  held.Remove(p);
  EXPECT_FALSE(test::FileExists(p));
  HeldPidFile nowhere;
  EXPECT_NE(nowhere.Create(root / "missing/dir/pid", 1), 0);
}

TEST(PidFile, FifoInPlaceIsNoPidAndNeverBlocks) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
  // No writer ever opens this FIFO, so a blocking open would hang the test here.
  EXPECT_EQ(ReadPidFile(p), -1);
  EXPECT_EQ(CheckPidFile(p).owner, PidFileOwner::kNone);
  HeldPidFile held;
  ASSERT_EQ(held.Create(p, 77), 0);  // replaces it, never opens it
  EXPECT_EQ(ReadPidFile(p), 77);
}

TEST(PidFile, PlantedLinkAtTemporaryNameIsNotFollowed) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  std::string victim = root / "victim";
  test::WriteFile(victim, "keep\n");
  ASSERT_EQ(::symlink(victim.c_str(), (p + ".new").c_str()), 0);
  HeldPidFile held;
  // Following the link would overwrite the victim with "55".
  ASSERT_EQ(held.Create(p, 55), 0);
  EXPECT_EQ(test::ReadFile(victim), "keep\n");
  EXPECT_EQ(ReadPidFile(p), 55);
}

TEST(PidFile, OwnerIsTheLockHolderOrStale) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  {
    HeldPidFile held;
    ASSERT_EQ(held.Create(p, ::getpid()), 0);
    PidFileCheck check = CheckPidFile(p);
    EXPECT_EQ(check.pid, ::getpid());
    EXPECT_EQ(check.lockHolder, ::getpid());
    EXPECT_EQ(check.owner, PidFileOwner::kLockHolder);
  }
  {
    // The lock is held, but the file was edited to name someone else.
    HeldPidFile held;
    ASSERT_EQ(held.Create(p, 4321), 0);
    PidFileCheck check = CheckPidFile(p);
    EXPECT_EQ(check.pid, 4321);
    EXPECT_EQ(check.lockHolder, ::getpid());
    EXPECT_EQ(check.owner, PidFileOwner::kLockedByOther);
  }
  // The holder is gone; the number now names a process that is no orvikd.
  test::WriteFile(p, std::to_string(::getpid()) + "\n");
  // The block above released the lock when its holder was destroyed, so a process that is alive
  // still counts as stale.
  PidFileCheck check = CheckPidFile(p);
  EXPECT_EQ(check.pid, ::getpid());
  EXPECT_EQ(check.owner, PidFileOwner::kStale);
  test::WriteFile(p, "0\n");
  EXPECT_EQ(CheckPidFile(p).owner, PidFileOwner::kNone);
}

TEST(PidFile, RemoveLeavesAFileAnotherDaemonPutInPlace) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  HeldPidFile old;
  ASSERT_EQ(old.Create(p, 100), 0);
  ::unlink(p.c_str());  // `orvikd stop` removes it before the old daemon ends
  // The unlink took only the name away: `old` still has its own file open, while `next` puts a
  // different file at the same path.
  HeldPidFile next;
  ASSERT_EQ(next.Create(p, ::getpid()), 0);
  old.Remove(p);
  EXPECT_EQ(ReadPidFile(p), ::getpid());
  EXPECT_EQ(CheckPidFile(p).owner, PidFileOwner::kLockHolder);
}

TEST(PidFile, OnlyAProgramNamedOrvikdCounts) {
  EXPECT_FALSE(ProcessIsOrvikd(::getpid()));
  EXPECT_FALSE(ProcessIsOrvikd(0));
  // Above the highest process id Linux gives out, so /proc has no such entry.
  EXPECT_FALSE(ProcessIsOrvikd(99999999));
}

}  // namespace
}  // namespace orvik
