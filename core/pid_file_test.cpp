#include "core/pid_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

TEST(PidFile, ReadsNumberTextOrMissing) {
  test::TempRoot root;
  std::string p = root / "var/run/Orvik.pid";
  EXPECT_EQ(ReadPidFile(p), -1);
  const std::pair<const char*, int> cases[] = {{"0\n", 0}, {"hello\n", 0}, {"1234\n", 1234},
                                               {"", 0}};
  for (auto [text, value] : cases) {
    test::WriteFile(p, text);
    EXPECT_EQ(ReadPidFile(p), value) << text;
  }
  ASSERT_TRUE(WritePidFile(p, 4321));
  EXPECT_EQ(test::ReadFile(p), "4321\n");
  RemovePidFile(p);
  EXPECT_FALSE(test::FileExists(p));
  EXPECT_FALSE(WritePidFile(root / "missing/dir/pid", 1));
}

}  // namespace
}  // namespace orvik
