// The files the simulator writes below its root, read the way the daemon
// reads them (libpci included).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

extern "C" {
#include <pci/pci.h>
}

#include "sim/testing/sim_test_util.h"
#include "tests/harness/harness.h"

namespace orvik::sim::testing {
namespace {

// Runs a simulator inside the test process on a scenario and checks the files that appear below a
// temporary root. A test calls Start, then reads the files with plain file calls or libpci, or
// looks into the simulator through WithWorld. The sector tests go in a circle: ReadSector takes a
// copy, the test edits bytes, WriteSector sends it as a driver request, and files and drive states
// are compared afterwards. TearDown stops the simulator.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WorldFilesTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    auto s = Simulator::FromFile(ScenarioPath(scenario), SimulatorOptions{&clock_});
    ASSERT_TRUE(s.ok()) << s.message();
    sim_ = std::move(s).value();
    Status st = sim_->Start(root_.path());
    ASSERT_TRUE(st.ok()) << st.message();
  }
  void TearDown() override {
    // Null when Start failed before a simulator was made.
    if (sim_) sim_->Stop();
  }
  // Writes a sector with command 125 through the control device.
  void WriteSector(const Bytes& sector) {
    Bytes payload(516, 0);
    // The first word carries 516 in its low half and 1 in its high half. The sector follows at
    // offset 4, so 512 bytes fill the payload exactly.
    Put32(payload, 0, 516 | (1u << 16));
    std::copy(sector.begin(), sector.end(), payload.begin() + 4);
    simlink::Request open;
    open.op = simlink::Op::kOpen;
    open.path = "/dev/quoridedev";
    simlink::Request r;
    r.op = simlink::Op::kIoctl;
    // The handle that the open request returns addresses the ioctl, so the open has to come first.
    r.handle = sim_->Handle(open).result;
    r.ioctlRequest = 0x40046D01;
    r.buffer = CharRequest(125, 516, 0, payload);
    ASSERT_EQ(sim_->Handle(r).result, 0);
  }
  Bytes ReadSector() {
    // Copied inside the callback, so that a test can edit the bytes without changing the world
    // until WriteSector.
    auto hex = sim_->WithWorld([](World& w) {
      auto s = w.SectorForRead(0);
      return Bytes(s.begin(), s.end());
    });
    return hex;
  }

  TempDir root_;
  test::ManualClock clock_;
  // Declared last and so destroyed first: it was given a pointer to clock_ and works below root_.
  std::unique_ptr<Simulator> sim_;
};

TEST_F(WorldFilesTest, DefaultWorldBelowTheRoot) {
  Start("default.json");
  EXPECT_TRUE(Contains(ReadText(root_ / "proc/devices"), "\n254 quoridedev\n"));
  std::string scsi = ReadText(root_ / "proc/scsi/scsi");
  EXPECT_TRUE(Contains(scsi, "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"));
  EXPECT_TRUE(Contains(scsi, "  Vendor: VORNATEC Model: LD 0 RAID1       Rev: 1.00\n"));
  EXPECT_TRUE(Contains(scsi, "  Type:   Direct-Access"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "dev/sda").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 79998976ull * 1024);
  // st_blocks counts 512-byte units, so less than 512 KiB may be allocated for a file of about 80
  // GB.
  EXPECT_LT(uint64_t(st.st_blocks), 1024u);  // sparse
  EXPECT_TRUE(test::FileExists(root_ / "etc/mtab"));
  EXPECT_TRUE(test::FileExists(root_ / "run/orvik-sim.sock"));
  // The driver is listed in proc/devices, but no node is written for it; WriteSector names the
  // path only inside a request.
  EXPECT_FALSE(test::FileExists(root_ / "dev/quoridedev"));
}

TEST_F(WorldFilesTest, ScsiRouteShowsNoCharacterDevice) {
  Start("scsi_route.json");
  std::string devices = ReadText(root_ / "proc/devices");
  EXPECT_FALSE(Contains(devices, "quoridedev"));
  EXPECT_TRUE(Contains(ReadText(root_ / "proc/scsi/scsi"), "Vendor: VORNATEC"));
}

TEST_F(WorldFilesTest, CdromFirstKeepsDiskLettersAndMounts) {
  Start("cdrom_first.json");
  std::string scsi = ReadText(root_ / "proc/scsi/scsi");
  size_t cd = scsi.find("Type:   CD-ROM"), ld0 = scsi.find(" LD 0"), ld1 = scsi.find(" LD 1");
  ASSERT_NE(cd, std::string::npos);
  // Offsets in the listing stand for the order of the devices in it.
  EXPECT_LT(cd, ld0);
  EXPECT_LT(ld0, ld1);
  EXPECT_TRUE(test::FileExists(root_ / "dev/sda"));
  EXPECT_TRUE(test::FileExists(root_ / "dev/sdb"));
  // The CD-ROM comes first in the listing but takes no disk letter, so the two logical drives
  // still get sda and sdb.
  EXPECT_FALSE(test::FileExists(root_ / "dev/sdc"));
  std::string mtab = ReadText(root_ / "etc/mtab");
  EXPECT_TRUE(Contains(mtab, "/dev/sda1 /data ext3 rw 0 0\n/dev/sda2 /srv ext3 rw 0 0\n"));
}

TEST_F(WorldFilesTest, LibpciReadsThePciTree) {
  Start("two_controllers.json");
  std::string sysfs = root_ / "sys/bus/pci";
  pci_access* pacc = pci_alloc();
  // The method is fixed and the path set before pci_init, which opens the tree; otherwise libpci
  // would look at the host's own devices.
  pacc->method = PCI_ACCESS_SYS_BUS_PCI;
  pci_set_param(pacc, const_cast<char*>("sysfs.path"), sysfs.data());
  pci_init(pacc);
  pci_scan_bus(pacc);
  struct Want {
    int bus, dev, fn;
    uint16_t vendor, device, subVendor, subId;
  } wants[] = {{0, 31, 2, 0x8086, 0x24DF, 0x8086, 4660}, {2, 1, 0, 0x8086, 0x24DF, 0x8086, 4660}};
  for (const Want& w : wants) {
    pci_dev* d = pci_get_dev(pacc, 0, w.bus, w.dev, w.fn);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci_read_word(d, 0x00), w.vendor);
    EXPECT_EQ(pci_read_word(d, 0x02), w.device);
    EXPECT_EQ(pci_read_word(d, 0x2C), w.subVendor);
    EXPECT_EQ(pci_read_word(d, 0x2E), w.subId);
    // Configuration words are little-endian: byte 0x0A holds subclass 04 and byte 0x0B class 01.
    EXPECT_EQ(pci_read_word(d, 0x0A), 0x0104);  // RAID controller
    pci_free_dev(d);
  }
  pci_cleanup(pacc);
}

TEST_F(WorldFilesTest, RescanWritesGetTheListingBack) {
  Start("default.json");
  std::string path = root_ / "proc/scsi/scsi";
  std::string listing = ReadText(path);
  for (const char* line :
       {"scsi remove-single-device 0 0 0 0\n", "scsi add-single-device 0 0 0 0\n"}) {
    {
      // Truncating replaces the listing with the command. The inner scope closes the stream, so
      // the line is flushed before the polling starts.
      std::ofstream out(path, std::ios::trunc);
      out << line;
    }
    EXPECT_TRUE(test::WaitFor([&] { return ReadText(path) == listing; }, std::chrono::seconds(5)))
        << line;
  }
}

TEST_F(WorldFilesTest, WrittenSectorChangesLogicalDrivesBeforeTheAnswer) {
  Start("default.json");
  Bytes s = ReadSector();
  // Add logical drive 1: RAID 1 on positions 2 and 3 (written 16 and 17).
  size_t e = 16 + 48;
  // Byte 9 counts the entries. Entries are 48 bytes long after a 16-byte header, so the second one
  // starts at 64.
  s[9] = 2;
  s[e + 0] = 16;
  s[e + 2] = 1;
  s[e + 3] = 0;
  s[e + 4] = 2;
  s[e + 5] = 1;
  // The length is in sectors: 2000000 of them are the 1000000 KiB expected of dev/sdb below.
  Put32(s, e + 16, 2000000);
  s[e + 28] = 16;
  s[e + 29] = 17;
  s[e + 30] = s[e + 31] = 0xFF;
  // Drive records are 8 bytes each from offset 406, so these are positions 2 and 3; 0 marks them
  // as used.
  s[406 + 16] = 0;
  s[406 + 24] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 6) sum += s[i];
  // Makes the 16 header bytes add up to 0 modulo 256. If the others sum to 0x1A3, the byte becomes
  // 0x5D.
  s[6] = uint8_t(-sum);  // checksum instead of the signature's NUL
  WriteSector(s);
  // Read without waiting: the files must be up to date once the write is answered.
  EXPECT_TRUE(Contains(ReadText(root_ / "proc/scsi/scsi"), "Model: LD 1 RAID1"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "dev/sdb").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 1000000ull * 1024);
  sim_->WithWorld([](World& w) {
    EXPECT_EQ(w.LogicalDrives(0).size(), 2u);
    EXPECT_EQ(w.drive(0, 2)->state, 0u);  // hot spare now used
    EXPECT_EQ(w.drive(0, 3)->state, 0u);  // ready drive now used
  });

  // Cleared configuration: no entries, drives released, byte 0 raised.
  Bytes cleared = ReadSector();
  cleared[9] = 0;
  for (int p = 0; p < 4; ++p) cleared[406 + 8 * size_t(p)] = 0xFF;
  cleared[0] += 1;
  WriteSector(cleared);
  EXPECT_FALSE(Contains(ReadText(root_ / "proc/scsi/scsi"), "VORNATEC"));
  EXPECT_FALSE(test::FileExists(root_ / "dev/sda"));
  EXPECT_FALSE(test::FileExists(root_ / "dev/sdb"));
  sim_->WithWorld([](World& w) {
    EXPECT_TRUE(w.LogicalDrives(0).empty());
    for (int p = 0; p < 4; ++p) EXPECT_EQ(w.drive(0, p)->state, 255u);
  });
}

TEST_F(WorldFilesTest, SectorWithBadHeaderHoldsNoLogicalDrives) {
  Start("default.json");
  Bytes s = ReadSector();
  s[6] = 0x77;  // neither NUL nor the checksum
  WriteSector(s);
  sim_->WithWorld([](World& w) { EXPECT_TRUE(w.LogicalDrives(0).empty()); });
  // Only the header byte is put back, and the logical drive returns, so its entry was untouched by
  // the bad header.
  s[6] = 0;
  WriteSector(s);
  sim_->WithWorld([](World& w) { EXPECT_EQ(w.LogicalDrives(0).size(), 1u); });
  EXPECT_TRUE(test::FileExists(root_ / "dev/sda"));
}

}  // namespace
}  // namespace orvik::sim::testing
