// The classic world below the root: its node, no "quoridedev" line, no
// RAID disks, and the mount table naming the driver's partitions with the
// kernel's octal escapes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sim/classic/testing/classic_test_driver.h"

namespace orvik::sim::testing {
namespace {

// Any stat failure counts as absent, and a symbolic link is judged by its target.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(ClassicWorldFilesTest, NodeButNoCharacterDeviceLineAndNoRaidDisk) {
  TempDir root;
  auto s = Simulator::FromFile(ScenarioPath("classic_default.json"));
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(s.value()->Start(root.path()).ok());
  // The files outlast Stop, so the checks below read what Start laid down with no simulator
  // running.
  s.value()->Stop();

  EXPECT_TRUE(PathExists(root / "dev/QuorIDE/qb0"));
  EXPECT_FALSE(PathExists(root / "dev/qb0"));
  EXPECT_FALSE(PathExists(root / "dev/sda"));
  std::string devices = ReadText(root / "proc/devices");
  EXPECT_NE(devices.find("Character devices:"), std::string::npos);
  EXPECT_EQ(devices.find("quoridedev"), std::string::npos);
  EXPECT_EQ(ReadText(root / "proc/scsi/scsi").find("VORNATEC"), std::string::npos);
  // The address is in hexadecimal: 0a is PCI device 10 on bus 0, function 0.
  EXPECT_TRUE(PathExists(root / "sys/bus/pci/devices/0000:00:0a.0/config"));
  // The leading newline ties the match to the start of a line, so it also needs a line before it.
  EXPECT_NE(ReadText(root / "etc/mtab").find("\n/dev/QuorIDE/qb0p1 /srv ext3 rw 0 0\n"),
            std::string::npos);
}

TEST(ClassicWorldFilesTest, MountPointsAreEscapedAsTheKernelDoes) {
  TempDir root;
  std::string json = R"({"generation": "classic", "classicNode": "/dev/qb0",
      "controllers": [{"drives": [{"position": 0, "state": 0}, {"position": 1, "state": 0}],
        "logicalDrives": [{"number": 5, "kind": 2, "members": [0, 1], "sizeKiB": 1000,
          "mounts": ["/mnt/my data", "/mnt/tab\there", "/a\\b", "/new\nline"]}]}]})";
  auto s = Simulator::FromJson(json);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(s.value()->Start(root.path()).ok());
  s.value()->Stop();

  EXPECT_TRUE(PathExists(root / "dev/qb0"));
  // A bare space would split a field and a bare newline a line, hence \040 and \012. The four
  // mounts take partitions 1 to 4 in the order listed.
  std::string mtab = ReadText(root / "etc/mtab");
  for (const char* line :
       {"\n/dev/qb5p1 /mnt/my\\040data ext3 rw 0 0\n",
        "\n/dev/qb5p2 /mnt/tab\\011here ext3 rw 0 0\n", "\n/dev/qb5p3 /a\\134b ext3 rw 0 0\n",
        "\n/dev/qb5p4 /new\\012line ext3 rw 0 0\n"})
    EXPECT_NE(mtab.find(line), std::string::npos) << line << " in\n" << mtab;
}

// Each row breaks one rule and expects the message to give the path of the field at fault.
TEST(ClassicScenarioTest, BadClassicFilesNameTheField) {
  struct Row {
    std::string drives, logicalDrives, extra, message;
  };
  // Both drives are in state 0, so a row that uses just position 0 leaves drives[1] as a member of
  // nothing, which the fifth row relies on.
  const std::string two = R"([{"position": 0, "state": 0}, {"position": 1, "state": 0}])";
  const Row rows[] = {
      {two, R"([{"number": 0, "kind": 2, "members": [0], "sizeKiB": 10}])", "",
       "controllers[0].logicalDrives[0].members do not fit the kind"},
      {two, R"([{"number": 16, "kind": 2, "members": [0, 1], "sizeKiB": 10}])", "",
       "controllers[0].logicalDrives[0].number must be between 0 and 15"},
      {two, R"([{"number": 0, "kind": 1, "members": [0, 0], "sizeKiB": 10}])", "",
       "controllers[0].logicalDrives[0].members name controller 0 position 0 a second time"},
      {two,
       R"([{"number": 0, "kind": 1, "members": [0, {"controller": 2, "position": 0}], "sizeKiB": 10}])",
       "", "controllers[0].logicalDrives[0].members name a controller that does not exist"},
      {two, R"([{"number": 0, "kind": 1, "members": [0], "sizeKiB": 10}])", "",
       "controllers[0].drives[1].state must be 13 or 2 for a drive in no logical drive"},
      {two, R"([{"number": 0, "kind": 2, "members": [0, 1], "sizeKiB": 10}])",
       R"(, "operations": [{"type": "check", "logicalDrive": 1}])",
       "controllers[0].operations[0] names no logical drive"},
  };
  for (const Row& r : rows) {
    // extra lands inside the controller object after logicalDrives, so a row that uses it brings
    // its own leading comma.
    std::string json = R"({"generation": "classic", "controllers": [{"drives": )" + r.drives +
                       R"(, "logicalDrives": )" + r.logicalDrives + r.extra + "}]}";
    auto s = ParseScenario(json);
    ASSERT_FALSE(s.ok()) << r.message;
    // A substring is enough, so the parser may put more text around the message.
    EXPECT_NE(s.message().find(r.message), std::string::npos) << s.message();
  }
  // Shaped like a valid node but not one of the two accepted, so the name must match exactly.
  auto node = ParseScenario(R"({"generation": "classic", "classicNode": "/dev/qb1",
                                "controllers": [{}]})");
  ASSERT_FALSE(node.ok());
  EXPECT_NE(node.message().find("classicNode"), std::string::npos);
}

}  // namespace
}  // namespace orvik::sim::testing
