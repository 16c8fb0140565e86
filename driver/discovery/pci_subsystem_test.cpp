/*
 * Runs ReadPciSubsystemIds against sysfs trees built in a temporary root, so the machine's own
 * devices play no part. WriteDevice lays out one device directory, and the tests address it by
 * bus, device and function. They then compare the two identifier words, or the problem text where
 * a read must fail.
 */
#include "driver/discovery/pci_subsystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// A sysfs-style device directory as the kernel shows it, with the
// configuration space and the few attribute files libpci reads.
void WriteDevice(const std::string& root, const std::string& name, uint16_t subsystemVendor,
                 uint16_t subsystem) {
  std::string dir = root + "/sys/bus/pci/devices/" + name;
  fs::create_directories(dir);
  unsigned char config[256] = {};
  config[0] = 0x86;  // vendor 0x8086
  config[1] = 0x80;
  config[2] = 0xDF;  // device 0x24DF
  config[3] = 0x24;
  // Configuration words are stored low byte first: 0x1028 puts 0x28 at 0x2C and 0x10 at 0x2D.
  config[0x2C] = uint8_t(subsystemVendor);
  config[0x2D] = uint8_t(subsystemVendor >> 8);
  config[0x2E] = uint8_t(subsystem);
  config[0x2F] = uint8_t(subsystem >> 8);
  std::ofstream(dir + "/config", std::ios::binary).write(reinterpret_cast<char*>(config), 256);
  test::WriteFile(dir + "/vendor", "0x8086\n");
  test::WriteFile(dir + "/device", "0x24df\n");
  test::WriteFile(dir + "/class", "0x010400\n");
  test::WriteFile(dir + "/irq", "0\n");
  test::WriteFile(dir + "/resource", "");
}

TEST(PciSubsystemIds, ReadsTheWordsOfTheAddressedDevice) {
  test::TempRoot root;
  // The directory name is domain, bus, device and function in hexadecimal, so 1f.2 is read below
  // as device 31, function 2.
  WriteDevice(root.path(), "0000:00:1f.2", 0x8086, 0x1234);
  WriteDevice(root.path(), "0000:02:03.1", 0x1028, 0xBEEF);
  Paths paths(root.path());

  PciSubsystemIds a = ReadPciSubsystemIds(paths, 0, 31, 2);
  EXPECT_EQ(a.subsystemVendorId, 0x8086);
  EXPECT_EQ(a.subsystemId, 0x1234);
  PciSubsystemIds b = ReadPciSubsystemIds(paths, 2, 3, 1);
  EXPECT_EQ(b.subsystemVendorId, 0x1028);
  EXPECT_EQ(b.subsystemId, 0xBEEF);
}

TEST(PciSubsystemIds, MissingTreeOrDeviceNeverEndsTheProcess) {
  test::TempRoot root;
  Paths paths(root.path());
  // With no tree at all libpci reports a fatal error, and the call must still return, with zeroed
  // words.
  PciSubsystemIds none = ReadPciSubsystemIds(paths, 0, 31, 2);
  EXPECT_EQ(none.subsystemVendorId, 0);
  EXPECT_EQ(none.subsystemId, 0);
  EXPECT_EQ(none.problem, "the PCI tree cannot be read");

  WriteDevice(root.path(), "0000:00:1f.2", 0x8086, 0x1234);
  PciSubsystemIds absent = ReadPciSubsystemIds(paths, 0, 30, 0);
  // The tree is readable but has no device 30. The exact words are left open; they just must not
  // be the neighbour's.
  EXPECT_NE(absent.subsystemId, 0x1234);
  EXPECT_FALSE(absent.problem.empty());
  // A good read after two failed ones shows that no failure state is carried over.
  EXPECT_EQ(ReadPciSubsystemIds(paths, 0, 31, 2).problem, "");
}

}  // namespace
}  // namespace orvik
