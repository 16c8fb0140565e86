// Initialization of a logical drive against the simulated controller: what
// lands on the logical drive's disk image, and how each ending is
// reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "driver/mp133/mp133_initialization.h"
#include "driver/mp133/testing/mp133_of_facade.h"
#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

// A RAID 1 of 1 GiB on positions 0 and 1 (disk sda) and a one-drive
// logical drive of 1000 KiB on position 2 (disk sdb).
constexpr const char* kScenario = R"({
  "generation": "mp133", "route": "chardev", "driverVersion": [1, 5, 2], "ircd": "3.0",
  "driverInfo": null, "badBlockLogs": false,
  "controllers": [{
    "pciDeviceId": 9439, "subsystemVendorId": 32902, "subsystemId": 4660, "pci": [0, 31, 2],
    "drives": [
      {"position": 0, "sizeKiB": 80000000, "state": 0},
      {"position": 1, "sizeKiB": 80000000, "state": 0},
      {"position": 2, "sizeKiB": 80000000, "state": 0}],
    "logicalDrives": [
      {"number": 0, "kind": 2, "state": 0, "spans": [[0, 1]], "sizeKiB": 1048576},
      {"number": 1, "kind": 1, "state": 0, "spans": [[2]], "sizeKiB": 1000}]
  }]
})";

// The fast kind covers 204800 sectors of 512 bytes, which is 104857600 bytes or 100 MiB. The byte
// at this offset is the first one it must leave alone.
constexpr uint64_t kFastBytes = 204800 * 512;
// The size of a painted patch. It equals the block size that SmallBlocks sets, so a patch at
// offset 0 covers exactly the first block written.
constexpr size_t kMark = 4096;

// Tests paint parts of the disk image with 0xAA, start an initialization, wait for its worker to
// end and look at what became zero. The paint is non-zero so that a zero proves a write.
class InitializationTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use bed_ and both
  // logical drives without checking them again.
  void SetUp() override {
    bed_ = test::OperationsFixtureFromJson(kScenario);
    ASSERT_TRUE(bed_->started());
    ASSERT_EQ(bed_->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
    ASSERT_EQ(bed_->Ld(0).DevicePath(), "/dev/sda");
    ASSERT_EQ(bed_->Ld(1).DevicePath(), "/dev/sdb");
  }
  // The tests open, measure and even unlink this path, so it has to be the mapped one and not the
  // device path itself.
  std::string Disk(uint32_t ld) { return bed_->env().Map(bed_->Ld(ld).DevicePath()); }
  void Paint(const std::string& path, uint64_t offset, size_t n) {
    // Opening for both reading and writing keeps the rest of the image. With out alone the stream
    // would truncate the file and lose its size.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    std::string bytes(n, '\xAA');
    f.write(bytes.data(), std::streamsize(n));
    ASSERT_TRUE(f.good());
  }
  // 'z' all zero, 'p' all painted, '?' mixed.
  char Look(const std::string& path, uint64_t offset, size_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    std::string bytes(n, '\0');
    f.read(bytes.data(), std::streamsize(n));
    // The buffer starts as zeros, so without this check a failed or short read would pass for 'z'.
    // No test expects '!'.
    if (!f) return '!';
    if (bytes.find_first_not_of('\0') == std::string::npos) return 'z';
    if (bytes.find_first_not_of('\xAA') == std::string::npos) return 'p';
    return '?';
  }
  uint64_t Size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  }
  // Returns 0 when the initialization started and -1 when it was refused; full = false asks for
  // the fast kind. The lock is held only for the start, not for the run.
  int Start(uint32_t ld, bool full) {
    return bed_->Locked(
        [&] { return bed_->facade().StartInitialization(bed_->Ld(ld), full).code(); });
  }
  // Small blocks keep an initialization of the 1 GiB drive going long
  // enough to act on it half-way.
  void SmallBlocks() {
    // Changes one field of the current tuning and keeps the others. Call it before Start: at 4096
    // bytes a block, 1 GiB takes 262144 writes.
    OperationTuning t = bed_->facade().operationTuning();
    t.initBlockBytes = 4096;
    bed_->facade().SetOperationTuning(t);
  }
  // Waits until the worker has written its first block.
  void AwaitFirstBlock(const std::string& disk) {
    // Needs the first kMark bytes painted before the start, or there is no change to wait for. A
    // block caught half written reads as '?' and the wait goes on.
    ASSERT_TRUE(test::WaitFor([&] { return Look(disk, 0, kMark) == 'z'; }));
  }

  std::unique_ptr<test::DaemonFixture> bed_;
};

TEST_F(InitializationTest, FastOfOneGiBFillsExactlyItsFirst204800Sectors) {
  const std::string disk = Disk(0);
  const uint64_t size = Size(disk);
  ASSERT_EQ(size, 1024ull * 1024 * 1024);
  // One patch at the start of each MiB, 100 in all, so that a gap within the range would show.
  for (uint64_t at = 0; at < kFastBytes; at += 1 << 20) Paint(disk, at, kMark);
  // This patch straddles the limit: its first 4096 bytes must turn to zero and its last 4096 must
  // stay painted, which pins the end to the exact byte.
  Paint(disk, kFastBytes - kMark, 2 * kMark);
  Paint(disk, size - kMark, kMark);

  // The flag is read under the same lock as the start, before the wait below gives the run time to
  // end and clear it.
  ASSERT_EQ(bed_->Locked([&] {
    int r = bed_->facade().StartInitialization(bed_->Ld(0), false).code();
    EXPECT_EQ(bed_->Ld(0).initRunning, 1u);  // set before the start returns
    return r;
  }),
            0);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed_, 0));

  for (uint64_t at = 0; at < kFastBytes; at += 1 << 20) EXPECT_EQ(Look(disk, at, kMark), 'z') << at;
  EXPECT_EQ(Look(disk, kFastBytes - kMark, kMark), 'z');
  EXPECT_EQ(Look(disk, kFastBytes, kMark), 'p');
  EXPECT_EQ(Look(disk, size - kMark, kMark), 'p');
  EXPECT_EQ(Size(disk), size);

  LogicalDriveRecord& ld = bed_->Ld(0);
  EXPECT_EQ(ld.initRunning, 0u);
  EXPECT_EQ(ld.operationStart, 0);
  EXPECT_EQ(ld.initFast, 1u);
  EXPECT_EQ(bed_->Progress(0), 100u);
  // The first number tells the ending: 1 for a completed run, 2 for an aborted or stopped one.
  EXPECT_EQ(ld.lastResult, (std::array<uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization was started on Logical Drive#0"), 1u);
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization completed successfully on Logical Drive#0"),
            1u);
  EXPECT_EQ(bed_->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_INIT_STARTED, ACTIVITY_INIT_COMPLETED}));
  // An initialization has no source or target drive to name, hence the two kNoDrive bytes.
  ASSERT_EQ(bed_->OperationEvents(2).size(), 1u);
  EXPECT_EQ(bed_->OperationEvents(2)[0].b(2), 0);
  EXPECT_EQ(bed_->OperationEvents(2)[0].b(3), kNoDrive);
  EXPECT_EQ(bed_->OperationEvents(2)[0].b(4), kNoDrive);
  EXPECT_EQ(bed_->OperationEvents(11).size(), 1u);
}

// 1000 KiB are 2000 sectors, far below the fast limit of 204800, so both kinds must cover the
// whole drive.
TEST_F(InitializationTest, SmallDriveIsFilledToItsEndAndNotPast) {
  const std::string disk = Disk(1);
  ASSERT_EQ(Size(disk), 1000u * 1024);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    // Painted again in each round, otherwise the zeros of the fast run would pass for those of the
    // full one.
    Paint(disk, 0, 1000 * 1024);
    ASSERT_EQ(Start(1, full), 0);
    ASSERT_TRUE(test::WaitWorkerEnded(*bed_, 1));
    EXPECT_EQ(Look(disk, 0, 1000 * 1024), 'z');
    EXPECT_EQ(Size(disk), 1000u * 1024);
    EXPECT_EQ(bed_->Ld(1).lastResult, (std::array<uint32_t, 3>{1, 0, 0}));
  }
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization completed successfully on Logical Drive#1"),
            2u);
}

TEST_F(InitializationTest, LogicalDriveTurningDegradedAbortsIt) {
  SmallBlocks();
  const std::string disk = Disk(0);
  // The first patch lets AwaitFirstBlock see the worker begin; the last one shows afterwards that
  // it never reached the end.
  Paint(disk, 0, kMark);
  Paint(disk, Size(disk) - kMark, kMark);
  ASSERT_EQ(Start(0, true), 0);
  AwaitFirstBlock(disk);
  ASSERT_TRUE(bed_->Ctl({"drive-state", "0", "1", "2"}).first);
  bed_->Poll();  // the refresh sees the logical drive degraded
  ASSERT_TRUE(test::WaitWorkerEnded(*bed_, 0));
  EXPECT_EQ(bed_->Ld(0).state, kLogicalDriveDegraded);
  EXPECT_EQ(Look(disk, Size(disk) - kMark, kMark), 'p');  // it ended half-way
  EXPECT_EQ(bed_->Ld(0).lastResult, (std::array<uint32_t, 3>{2, 0, 0}));
  EXPECT_EQ(bed_->Ld(0).initRunning, 0u);
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization aborted on Logical Drive#0"), 1u);
  EXPECT_EQ(bed_->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_INIT_STARTED, ACTIVITY_INIT_ABORTED}));
  EXPECT_EQ(bed_->OperationEvents(8).size(), 1u);
}

TEST_F(InitializationTest, WriteFailureAbortsAndIsLogged) {
  const std::string disk = Disk(1);
  // Opening /dev/full works but each write to it fails with "No space left on device", so the very
  // first write, at offset 0, breaks the run.
  ASSERT_EQ(::unlink(disk.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", disk.c_str()), 0);
  ASSERT_EQ(Start(1, true), 0);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed_, 1));
  EXPECT_EQ(bed_->Ld(1).lastResult, (std::array<uint32_t, 3>{2, 0, 0}));
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization aborted on Logical Drive#1"), 1u);
  // The reason is logged at error priority (3), in addition to the informational line (6) that the
  // degraded case also gets.
  EXPECT_EQ(
      bed_->CountSyslogLines("3 Initialization of Logical Drive#1 failed: write at 0: No space "
                             "left on device"),
      1u);
  EXPECT_EQ(bed_->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_INIT_STARTED, ACTIVITY_INIT_ABORTED}));
  EXPECT_EQ(bed_->OperationEvents(8).size(), 1u);
  EXPECT_EQ(bed_->OperationEvents(11).size(), 0u);
}

TEST_F(InitializationTest, StopOnRequest) {
  SmallBlocks();
  // With nothing running, a stop is refused with -1.
  EXPECT_EQ(
      bed_->Locked([&] { return bed_->facade().StopInitialization(bed_->Ld(0)).result.code(); }),
      -1);
  const std::string disk = Disk(0);
  Paint(disk, 0, kMark);
  ASSERT_EQ(Start(0, true), 0);
  // The slot is taken: neither a second initialization nor a check starts.
  EXPECT_EQ(Start(0, true), -1);
  EXPECT_EQ(bed_->Locked([&] { return bed_->facade().StartConsistencyCheck(bed_->Ld(0)); }),
            StartResult::kRefused);
  AwaitFirstBlock(disk);
  ASSERT_EQ(
      bed_->Locked([&] { return bed_->facade().StopInitialization(bed_->Ld(0)).result.code(); }),
      0);
  // Checked without waiting: the worker must be gone by the time the stop returns.
  EXPECT_TRUE(test::WorkerEnded(*bed_, 0));
  EXPECT_EQ(bed_->Ld(0).initRunning, 0u);
  EXPECT_EQ(bed_->Ld(0).lastResult, (std::array<uint32_t, 3>{2, 0, 0}));
  EXPECT_EQ(bed_->CountSyslogLines("6 Initialization stopped on Logical Drive#0"), 1u);
  // A stop is recorded as such and not as an abort, and the refused second start left no record.
  EXPECT_EQ(bed_->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_INIT_STARTED, ACTIVITY_INIT_STOPPED}));
  EXPECT_EQ(bed_->OperationEvents(5).size(), 1u);
  EXPECT_EQ(
      bed_->Locked([&] { return bed_->facade().StopInitialization(bed_->Ld(0)).result.code(); }),
      -1);
}

// Sizes go in as KiB and come out as sectors, two for each KiB: 1048576 KiB give 2097152 sectors,
// which the fast kind cuts to 204800, while 1000 KiB give 2000 and stay under the limit.
TEST(InitializationSectors, FastKindStopsAt204800) {
  EXPECT_EQ(InitializationSectors(1048576, true), 204800u);
  EXPECT_EQ(InitializationSectors(1048576, false), 2097152u);
  EXPECT_EQ(InitializationSectors(102400, true), 204800u);  // exactly 100 MiB
  EXPECT_EQ(InitializationSectors(1000, true), 2000u);
}

}  // namespace
}  // namespace orvik
