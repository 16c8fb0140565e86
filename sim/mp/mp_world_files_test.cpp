// What an MP world shows below its root, and the scenario keys of this
// generation.
#include <gtest/gtest.h>

#include "sim/mp/testing/mp_test_driver.h"

namespace orvik::sim::testing {
namespace {

// An empty part is found in every text, so a caller must treat "no message expected" separately.
bool MpContains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The scenario lists logical drive 1 before 0 and position 2 before 1, so the checks show that
// disks are named by number and not by order in the JSON: number 0 becomes sda and number 1
// becomes sdb.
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
    // The driver's character device is registered on the chardev route only; the disks below must
    // appear on both routes.
    EXPECT_EQ(MpContains(devices, "254 quoridedev\n"), row.quoridedev);
    std::string scsi = ReadText(root / "proc/scsi/scsi");
    EXPECT_TRUE(MpContains(scsi, "Vendor: VORNATEC Model: LD 0 RAID0"));
    EXPECT_TRUE(MpContains(scsi, "Vendor: VORNATEC Model: LD 1 RAID1"));
    std::string mtab = ReadText(root / "etc/mtab");
    // Mount points are escaped in octal as mtab requires, a space as \040 and a backslash as \134.
    // Without that a space would split the path into two fields. The two mounts take partitions 1
    // and 2 in list order.
    EXPECT_TRUE(MpContains(mtab, "/dev/sdb1 /srv/my\\040data ext3"));
    EXPECT_TRUE(MpContains(mtab, "/dev/sdb2 /mnt/back\\134slash ext3"));
    struct stat st;
    ASSERT_EQ(::stat((root / "dev/sda").c_str(), &st), 0);
    // The disk file has the logical drive's full size, 3000 KiB * 1024 = 3072000 bytes. This is
    // number 0, the second entry in the JSON.
    EXPECT_EQ(st.st_size, off_t(3000) * 1024);
    // Stopped while the temporary root still exists, since the directory goes away at the end of
    // this loop pass.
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
  // Each rejected row breaks one rule and names a fragment of the message it must cause, so a
  // scenario refused for another reason fails the test. The third and fourth logical-drive cases
  // reuse position 0 across two drives and number a drive 4, past the last slot.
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
    // Accepted rows need their own branch, because an empty fragment would match whatever message
    // came back.
    if (row.message[0] == 0) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      ASSERT_FALSE(s.ok()) << row.message;
      EXPECT_TRUE(MpContains(s.message(), row.message)) << s.message();
    }
  }
  // Pins what a scenario gets when it leaves these keys out: IRCD 2, variant B without A, driver
  // value 1 and drives with SMART. Changing a default would alter scenarios that rely on it.
  auto defaults = ParseScenario(MpJson(drives, mirror));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults.value().ircdMajor, 2);
  EXPECT_TRUE(defaults.value().passThroughB);
  EXPECT_FALSE(defaults.value().passThroughA);
  EXPECT_EQ(defaults.value().controllers[0].logicalDrives[0].driverValue, 1u);
  EXPECT_TRUE(defaults.value().controllers[0].drives[0].smartSupported);
}

// Other tests read literal values out of these files, such as serials, capacities and the free
// drive at position 3, so an edit to a scenario should fail here first.
TEST(MpWorldFilesTest, ShippedScenariosHoldTheirFixedContents) {
  struct Row {
    const char* file;
    Route route;
    bool variantA, variantB;
    std::vector<uint32_t> states;  // positions 0 to 3
    int kind;
    std::vector<int> members;
    size_t operations;
  };
  // Members are listed in slot order, and the comparison below is ordered: 0, 2, 1, 3 for the
  // four-drive array is not the same as 0, 1, 2, 3.
  const Row rows[] = {
      {"mp_default.json", Route::kCharDevice, false, true, {0, 13, 0, 255}, 2, {0, 2}, 0},
      {"mp_degraded_raid1_spare.json",
       Route::kCharDevice,
       false,
       true,
       {0, 13, 2, 255},
       2,
       {0, 2},
       0},
      {"mp_scsi_variant_a.json", Route::kScsi, true, false, {0, 13, 0, 255}, 2, {0, 2}, 0},
      {"mp_raid10.json", Route::kCharDevice, false, true, {0, 0, 0, 0}, 3, {0, 2, 1, 3}, 0},
      {"mp_rebuild_running.json", Route::kCharDevice, false, true, {0, 13, 2, 255}, 2, {0, 2}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    auto loaded = LoadScenarioFile(ScenarioPath(row.file));
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    const Scenario& s = loaded.value();
    EXPECT_EQ(s.generation, Generation::kMp);
    EXPECT_EQ(s.route, row.route);
    EXPECT_EQ(s.passThroughA, row.variantA);
    EXPECT_EQ(s.passThroughB, row.variantB);
    EXPECT_EQ(s.driverVersion, (std::array<uint32_t, 3>{1, 4, 0}));
    EXPECT_EQ(s.ircdMajor, 2);
    EXPECT_EQ(s.ircdMinor, 0);
    ASSERT_TRUE(s.driverInfo);
    EXPECT_EQ(s.driverInfo->versionHigh, 1);
    EXPECT_EQ(s.driverInfo->features, 1u);
    EXPECT_FALSE(s.badBlockLogs);
    ASSERT_EQ(s.controllers.size(), 1u);
    const ScenarioController& c = s.controllers[0];
    EXPECT_EQ(c.pciDeviceId, 1609);
    EXPECT_EQ(c.pci, (std::array<uint8_t, 3>{0, 9, 0}));
    EXPECT_EQ(c.eventLog.size(), 2u);
    ASSERT_EQ(c.drives.size(), 4u);
    for (const ScenarioDrive& d : c.drives) {
      EXPECT_EQ(d.sizeKiB, 40000000u);
      EXPECT_EQ(d.model, "QUORBYTE QD040P");
      EXPECT_EQ(d.serial, "P1000A0" + std::to_string(d.position + 1));
      EXPECT_EQ(d.firmware, "QP2.01");
      EXPECT_EQ(d.transferMode, 12u);
      // Indexed by the drive's own position code, so the order of drives in the file does not
      // matter.
      EXPECT_EQ(d.state, row.states[size_t(d.position)]);
      // Position 3 is the one drive without SMART, which the command 20 test relies on.
      EXPECT_EQ(d.smartSupported, d.position != 3);
    }
    ASSERT_EQ(c.logicalDrives.size(), 1u);
    const ScenarioLogicalDrive& ld = c.logicalDrives[0];
    EXPECT_EQ(ld.number, 0);
    EXPECT_EQ(ld.kind, row.kind);
    EXPECT_EQ(ld.stripeKiB, 64u);
    // A mirror of two holds one drive's worth, 40000000 KiB; the four-drive array holds two, 2 *
    // 40000000 = 80000000.
    EXPECT_EQ(ld.sizeKiB, row.kind == 2 ? 40000000u : 80000000u);
    std::vector<int> members;
    // Each member is dereferenced without a test, so these scenarios must name a drive for every
    // slot, the degraded one included.
    for (const auto& m : ld.members) members.push_back(m->position);
    EXPECT_EQ(members, row.members);
    // Only the rebuild scenario begins with an operation already under way.
    EXPECT_EQ(c.operations.size(), row.operations);
  }
}

}  // namespace
}  // namespace orvik::sim::testing
