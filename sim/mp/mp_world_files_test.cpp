// What an MP world shows below its root, and the scenario keys of this
// generation.
#include <gtest/gtest.h>

#include "sim/mp/mp_test_driver.h"

namespace orvik::sim::testing {
namespace {

bool MpContains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MpWorldFilesTest, DisksAndMountsOfEachRoute) {
  struct Row {
    const char* route;
    bool quoridedev;
  };
  for (Row row : {Row{"chardev", true}, Row{"scsi", false}}) {
    SCOPED_TRACE(row.route);
    auto s = Simulator::FromJson(MpJson(
        R"([{"position": 0, "state": 0}, {"position": 2, "state": 0}, {"position": 1, "state": 0}])",
        R"([{"number": 1, "kind": 2, "members": [0, 2], "sizeKiB": 5000,
             "mounts": ["/srv/my data", "/mnt/back\\slash"]},
            {"number": 0, "kind": 1, "members": [1], "sizeKiB": 3000}])",
        R"("route": ")" + std::string(row.route) + R"(",)"));
    ASSERT_TRUE(s.ok()) << s.message();
    TempDir root;
    ASSERT_TRUE(s.value()->Start(root.path()).ok());
    std::string devices = ReadText(root / "proc/devices");
    EXPECT_EQ(MpContains(devices, "254 quoridedev\n"), row.quoridedev);
    std::string scsi = ReadText(root / "proc/scsi/scsi");
    EXPECT_TRUE(MpContains(scsi, "Vendor: VORNATEC Model: LD 0 RAID0"));
    EXPECT_TRUE(MpContains(scsi, "Vendor: VORNATEC Model: LD 1 RAID1"));
    std::string mtab = ReadText(root / "etc/mtab");
    EXPECT_TRUE(MpContains(mtab, "/dev/sdb1 /srv/my\\040data ext3"));
    EXPECT_TRUE(MpContains(mtab, "/dev/sdb2 /mnt/back\\134slash ext3"));
    struct stat st;
    ASSERT_EQ(::stat((root / "dev/sda").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(3000) * 1024);
    s.value()->Stop();
  }
}

TEST(MpWorldFilesTest, ScenarioKeysAreChecked) {
  const std::string drives = R"([{"position": 0, "state": 0}, {"position": 1, "state": 0}])";
  const std::string mirror = R"([{"number": 0, "kind": 2, "members": [0, 1], "sizeKiB": 1000}])";
  struct Row {
    std::string json;
    const char* message;  // empty: accepted
  };
  const Row rows[] = {
      {MpJson(drives, mirror), ""},
      {MpJson(drives, mirror, R"("ircd": "3.0",)"), "ircd must be \"2.x\""},
      {MpJson(drives, mirror, R"("passThroughVariants": ["B", "A"],)"), ""},
      {MpJson(drives, mirror, R"("passThroughVariants": ["C"],)"), "passThroughVariants"},
      {MpJson(drives, mirror, R"("passThroughVariants": [],)"), "at least one variant"},
      {MpJson(drives, R"([{"number": 0, "kind": 2, "members": [0, 0], "sizeKiB": 10}])"),
       "name a position twice"},
      {MpJson(drives, R"([{"number": 0, "kind": 2, "members": [0, 1, 2], "sizeKiB": 10}])"),
       "do not fit the kind"},
      {MpJson(drives, R"([{"number": 0, "kind": 1, "members": [0], "sizeKiB": 10},
                          {"number": 1, "kind": 1, "members": [0], "sizeKiB": 10}])"),
       "of another logical drive"},
      {MpJson(drives, R"([{"number": 4, "kind": 1, "members": [0], "sizeKiB": 10}])"),
       "number must be between 0 and 3"},
      {MpJson(R"([{"position": 0, "sizeKiB": 10}])",
              R"([{"number": 0, "kind": 1, "members": [0], "sizeKiB": 20}])"),
       "does not fit the drive"},
      {MpJson(R"([{"position": 0, "smartSupported": 1}])", "[]"), "smartSupported must be"},
  };
  for (const Row& row : rows) {
    auto s = ParseScenario(row.json);
    if (row.message[0] == 0) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      ASSERT_FALSE(s.ok()) << row.message;
      EXPECT_TRUE(MpContains(s.message(), row.message)) << s.message();
    }
  }
  auto defaults = ParseScenario(MpJson(drives, mirror));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults.value().ircdMajor, 2);
  EXPECT_TRUE(defaults.value().passThroughB);
  EXPECT_FALSE(defaults.value().passThroughA);
  EXPECT_EQ(defaults.value().controllers[0].logicalDrives[0].driverValue, 1u);
  EXPECT_TRUE(defaults.value().controllers[0].drives[0].smartSupported);
}

}  // namespace
}  // namespace orvik::sim::testing
