// Device discovery: the control device node, the SCSI disk listing and the
// mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>

#include "driver/discovery/control_device.h"
#include "driver/discovery/mount_points.h"
#include "driver/discovery/scsi_disks.h"
#include "log/message_log.h"
#include "platform/env.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Each test gets its own root whose devices list gives "quoridedev" the major number 240, and no
// node yet. The tests make real character device nodes, so they need the privilege for mknod.
class ControlDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "dev");
    test::WriteFile(root_ / "proc/devices",
                    "Character devices:\n  1 mem\n  4 /dev/vc/0\n240 quoridedev\n\n"
                    "Block devices:\n  8 sd\n");
  }
  std::string Node() const { return root_ / "dev/quoridedev"; }
  struct stat Stat() const {
    struct stat st {};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. On failure the caller gets a zeroed struct.
    EXPECT_EQ(::stat(Node().c_str(), &st), 0);
    return st;
  }

  // Declared before paths_, which is initialised from it.
  test::TempRoot root_;
  Paths paths_{root_.path()};
};

TEST_F(ControlDeviceTest, MissingNodeIsCreatedAsCharacterDeviceMode0600) {
  ASSERT_EQ(PrepareControlDevice(paths_), 0);
  struct stat st = Stat();
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Major 240 in bits 8 to 15 and minor 0, the form CreateNode writes.
  EXPECT_EQ(st.st_rdev, dev_t(240 << 8));
}

// Mode 0644 differs from the 0600 of a newly made node, so mode and inode number together show
// that the node was not replaced.
TEST_F(ControlDeviceTest, NodeWithRightMajorStaysInPlace) {
  ASSERT_EQ(::mknod(Node().c_str(), S_IFCHR | 0644, dev_t(240 << 8)), 0);
  ino_t before = Stat().st_ino;
  ASSERT_EQ(PrepareControlDevice(paths_), 0);
  struct stat st = Stat();
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // not re-created
}

// The old node has major 17 and mode 0644. Finding 240 and 0600 afterwards proves that it was
// unlinked and made anew, not just accepted.
TEST_F(ControlDeviceTest, NodeWithWrongMajorIsReplaced) {
  ASSERT_EQ(::mknod(Node().c_str(), S_IFCHR | 0644, dev_t(17 << 8)), 0);
  ASSERT_EQ(PrepareControlDevice(paths_), 0);
  struct stat st = Stat();
  EXPECT_EQ((st.st_rdev >> 8) & 0xFF, 240u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// First the list lacks the driver's line, then the list itself is gone. Both must fail before a
// node is made.
TEST_F(ControlDeviceTest, NoDriverLineOrNoFileGivesFailureAndNoNode) {
  test::WriteFile(root_ / "proc/devices", "Character devices:\n  1 mem\n");
  EXPECT_EQ(PrepareControlDevice(paths_), -1);
  fs::remove(root_ / "proc/devices");
  EXPECT_EQ(PrepareControlDevice(paths_), -1);
  EXPECT_FALSE(fs::exists(Node()));
}

// A listing as the driver's disks appear in /proc/scsi/scsi.
std::string Device(const std::string& vendorRest, const std::string& type) {
  return "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n  Vendor: " + vendorRest +
         " Rev: 1.00\n  Type:   " + type + "                    ANSI  SCSI revision: 05\n";
}

// The CD-ROM uses up no letter, but the other vendor's disk does: it is sdb, so LD 1 lands on sdc.
// The table is indexed by the LD number, not by the order of the disks.
TEST(ScsiDisks, CdromBeforeTheDisksGivesItsLetterBack) {
  std::string listing = "Attached devices:\n" + Device("HL-DT-ST Model: DVD-RAM", "CD-ROM") +
                        Device("VORNATEC Model: LD 0 RAID1", "Direct-Access") +
                        Device("ATA      Model: Other disk", "Direct-Access") +
                        Device("VORNATEC Model: LD 1 RAID0", "Direct-Access");
  EXPECT_EQ(ParseVendorDisks(listing, "VORNATEC"), (std::vector<char>{'a', 'c'}));
  LogicalDriveDeviceTable table = ParseLogicalDriveDevices(listing, "VORNATEC");
  EXPECT_EQ(table[0], "/dev/sda");
  EXPECT_EQ(table[1], "/dev/sdc");
  for (size_t i = 2; i < table.size(); ++i) EXPECT_EQ(table[i], "") << i;
}

// LD 6 is the last number that maps and LD 7 the first that does not. A negative number, a model
// without "LD" and an LD without a number must map nothing either.
TEST(ScsiDisks, LogicalDriveNumbersOutsideTheTableMapNothing) {
  struct Case {
    std::string vendor;
    int mappedSlot;  // -1: nothing
  } cases[] = {
      {"VORNATEC Model: LD 6 RAID1", 6},   {"VORNATEC Model: LD 7 RAID1", -1},
      {"VORNATEC Model: LD -1 RAID1", -1}, {"VORNATEC Model: RAID1 volume", -1},
      {"VORNATEC Model: LD x", -1},
  };
  for (const Case& c : cases) {
    LogicalDriveDeviceTable table =
        ParseLogicalDriveDevices(Device(c.vendor, "Direct-Access"), "VORNATEC");
    // Every slot is compared, so a path put in the wrong slot is caught as well as a missing one.
    for (int i = 0; i < int(table.size()); ++i)
      EXPECT_EQ(table[size_t(i)], i == c.mappedSlot ? "/dev/sda" : "") << c.vendor << " " << i;
  }
}

// Forty matching disks run out of letters at 'z', so 26 come back and the limit of 32 is not
// reached.
TEST(ScsiDisks, AtMost32LettersAndNeverPastZ) {
  std::string listing;
  for (int i = 0; i < 40; ++i) listing += Device("VORNATEC Model: LD 0", "Direct-Access");
  std::vector<char> letters = ParseVendorDisks(listing, "VORNATEC");
  ASSERT_EQ(letters.size(), 26u);
  EXPECT_EQ(letters.front(), 'a');
  EXPECT_EQ(letters.back(), 'z');
}

TEST(ScsiDisks, MissingListingFails) {
  test::TempRoot root;
  std::vector<char> letters{'x'};
  EXPECT_EQ(ListVendorDisks(root / "nothing", "VORNATEC", &letters), -1);
  LogicalDriveDeviceTable table;
  // Filled in beforehand to show that a failed read clears the table and leaves no old path in it.
  table[3] = "/dev/sdq";
  EXPECT_EQ(MapLogicalDriveDevices(root / "nothing", "VORNATEC", &table), -1);
  EXPECT_EQ(table[3], "");
}

// The sda lines match by prefix, one with a tab between its fields, and the sdb line between them
// is skipped. An empty device path would be a prefix of every line, so it has to give an empty
// result.
TEST(MountPoints, PartitionsJoinedByOneSemicolon) {
  const std::string mtab =
      "/dev/sda1 /mnt/data ext4 rw 0 0\n"
      "/dev/sdb1 /other ext4 rw 0 0\n"
      "/dev/sda2\t/mnt/backup ext3 rw 0 0\n"
      "proc /proc proc rw 0 0\n";
  EXPECT_EQ(ParseMountPoints(mtab, "/dev/sda"), "/mnt/data;/mnt/backup");
  EXPECT_EQ(ParseMountPoints(mtab, "/dev/sdc"), "");
  EXPECT_EQ(ParseMountPoints(mtab, ""), "");
}

TEST(MountPoints, ResultHeldTo199Characters) {
  std::string mtab;
  std::string longPoint = "/" + std::string(60, 'm');
  // Each line is 73 characters, below the limit for a line, so only the limit on the result is at
  // work. Three points with separators take 186 characters; a fourth would need 248, above 199.
  for (int i = 0; i < 5; ++i) mtab += "/dev/sda" + std::to_string(i) + " " + longPoint + " x\n";
  std::string r = ParseMountPoints(mtab, "/dev/sda");
  // Three points of 61 characters and their separators fit; the rest is dropped.
  EXPECT_EQ(r, longPoint + ";" + longPoint + ";" + longPoint);
}

// The same call gives nothing while the file is missing and finds the mount point once it exists.
TEST(MountPoints, UnreadableTableIsEmpty) {
  test::TempRoot root;
  EXPECT_EQ(GetMountPoints(root / "etc/mtab", "/dev/sda"), "");
  test::WriteFile(root / "etc/mtab", "/dev/sda1 /mnt x\n");
  EXPECT_EQ(GetMountPoints(root / "etc/mtab", "/dev/sda"), "/mnt");
}

// Opening a FIFO for reading normally waits for a writer, so a reader without protection would
// hang this test. Each reader must instead give the result it gives for a missing file, and the
// logged refusal is what tells the two apart.
TEST(ListingFiles, FifoInPlaceIsRefusedWithoutBlockingAndLogged) {
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog log(env);
  const std::string devices = root / "proc/devices";
  const std::string scsi = root / "proc/scsi/scsi";
  const std::string mtab = root / "etc/mtab";
  struct Case {
    std::string path;
    std::function<bool()> failsAsForAMissingFile;
  } cases[] = {
      {devices, [&] { return !FindControlDeviceMajor(devices, &log); }},
      {scsi,
       [&] {
         std::vector<char> letters;
         return ListVendorDisks(scsi, "VORNATEC", &letters, &log) == -1;
       }},
      {mtab, [&] { return GetMountPoints(mtab, "/dev/sda", &log).empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::create_directories(std::filesystem::path(c.path).parent_path());
    ::unlink(c.path.c_str());
    // mkfifo fails if the name exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(c.path.c_str(), 0644), 0);
    EXPECT_TRUE(c.failsAsForAMissingFile());
    // The log keeps growing over the cases; the path in the message ties the line to the current
    // one.
    EXPECT_NE(test::ReadFile(root / "var/log/Orvik.log")
                  .find("(WARNING) : " + c.path + " refused: not a regular file"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace orvik
