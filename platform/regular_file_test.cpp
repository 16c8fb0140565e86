/*
 * Runs the file helpers against real files, each test in a fresh directory that TempDir deletes
 * when the test ends. The tests cover leftover temporaries, refused file types, links, read limits
 * and replacement.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace orvik {
namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvik-rf-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Runs after a failed ASSERT as well, since that just returns from the test body.
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(RegularFile, LeftoverTemporariesOfAReplacementAreRemoved) {
  TempDir d;
  std::string path = d.path + "/options";
  // Of these, the first alone has the prefix and exactly six characters after it: "keep" is four,
  // "options" is the target itself, and the last belongs to another file.
  for (const char* name : {"options.tmp.Ab12Cd", "options.tmp.keep", "options", "other.tmp.Ab12Cd"})
    std::ofstream(d.path + "/" + name) << "x";
  RemoveLeftoverTemporaries(path);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(d.path))
    left.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"options", "options.tmp.keep", "other.tmp.Ab12Cd"}));
}

TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir d;
  std::string fifo = d.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RegularFileOpen o = OpenRegularFile(fifo, O_RDONLY);  // would block without O_NONBLOCK
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.reason, "not a regular file");
  RegularFileOpen w = OpenRegularFile(fifo, O_WRONLY);  // no reader: ENXIO
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error, EINVAL);
  EXPECT_EQ(w.reason, "not a regular file");
  // A directory can be opened for reading; it is the fstat check that refuses it.
  EXPECT_FALSE(ReadRegularFile(d.path).ok);  // a directory
  RegularFileRead missing = ReadRegularFile(d.path + "/none");
  EXPECT_TRUE(missing.missing());

  std::string target = d.path + "/target", link = d.path + "/link";
  std::ofstream(target) << "x";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The target is a regular file, so it is O_NOFOLLOW that makes this fail; the same link opens
  // below without it.
  EXPECT_FALSE(OpenRegularFile(link, O_WRONLY, 0644, true).ok());
  RegularFileOpen followed = OpenRegularFile(link, O_RDONLY);
  EXPECT_TRUE(followed.ok());
  ::close(followed.fd);
}

TEST(RegularFile, ReadsToTheEndAndStopsAtTheLimit) {
  TempDir d;
  std::string f = d.path + "/f";
  std::ofstream(f) << "hello world";
  RegularFileRead all = ReadRegularFile(f);
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.text, "hello world");
  EXPECT_FALSE(all.truncated);
  RegularFileRead cut = ReadRegularFile(f, 5);
  EXPECT_EQ(cut.text, "hello");
  EXPECT_TRUE(cut.truncated);
}

TEST(RegularFile, ReplaceLeavesOnlyTheNewContent) {
  TempDir d;
  std::string f = d.path + "/options";
  // Longer than the replacement, so that overwriting in place without truncation would leave a
  // tail and fail the check.
  std::ofstream(f) << "old content that is longer";
  ASSERT_EQ(ReplaceFileAtomically(f, "new", 3, 0600), 0);
  EXPECT_EQ(ReadRegularFile(f).text, "new");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A single entry shows that the temporary file is gone as well.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_NE(ReplaceFileAtomically(d.path + "/no/such/dir/f", "x", 1), 0);
}

}  // namespace
}  // namespace orvik
