// The classic requests as they reach the device: lengths, kept results,
// failures with their errno, and the bound on the error-entry queue.
#include "driver/classic/classic_transport.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/config_database.h"
#include "driver/classic/classic_backend.h"
#include "driver/driver_facade.h"
#include "driver/testing/driver_side_bed.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// Answers every error-entry request with an entry for logical drive 0,
// member 0, forever; fails the codes it is told to; records what it got.
class EndlessQueueDevice final : public DriverDevice {
 public:
  struct Sent {
    unsigned long request;
    size_t length;
  };
  DeviceOpenResult Open(const std::string&, int) override { return {3, 0}; }
  // The request is recorded before the failure check, so failed ones count as sent. Codes other
  // than the error entry succeed with the buffer untouched, which leaves a zeroed block reading as
  // zeros.
  DeviceIoctlResult Ioctl(int, unsigned long request, uint8_t* buffer, size_t length) override {
    sent.push_back({request, length});
    if (request == failing) return {-1, EIO};
    if (request == classic::kErrorEntryRequest) {
      Bytes entry = classic::EncodeErrorEntry({classic::kErrorEntryNewErrors, 0, 0});
      std::copy(entry.begin(), entry.end(), buffer);
      return {1, 0};
    }
    return {0, 0};
  }
  void Close(int) override {}

  std::vector<Sent> sent;
  // Zero stands for no failing request.
  unsigned long failing = 0;
};

class ClassicTransportTest : public ::testing::Test, public DriverSideBed {
 protected:
  ClassicTransportTest() {
    auto device = std::make_unique<EndlessQueueDevice>();
    // The raw pointer is taken before ownership moves into Env; it stays usable for as long as Env
    // keeps the device.
    device_ = device.get();
    ConnectDriverSide(std::make_unique<Env>(Paths(root_.path()), std::move(device),
                                            MakeSystemServices("file:" + (root_ / "wall"), "")));
    EXPECT_EQ(facade_->DetectDriver(), DRIVER_KIND_LINUX);
    backend_ = dynamic_cast<ClassicBackend*>(&facade_->backendOf(DRIVER_KIND_LINUX));
    EXPECT_NE(backend_, nullptr);
    // Detection sends requests of its own. Dropping them lets the tests count only what they
    // cause.
    device_->sent.clear();
  }
  std::string LogText() const {
    return FileExists(root_ / "var/log/Orvik.log") ? ReadFile(root_ / "var/log/Orvik.log") : "";
  }

  EndlessQueueDevice* device_ = nullptr;
  ClassicBackend* backend_ = nullptr;
};

// The device never reports an empty queue, so only the backend's own bound can end the loop in
// GetDrivesWithErrors.
TEST_F(ClassicTransportTest, ErrorEntryResultKeptAndQueueReadAtMost256Times) {
  // The endless entry names logical drive 0, member 0. The records built here give it a drive to
  // resolve to, with the link to the controller made before the insertion.
  auto* ld = db_.AddLogicalDrive(db_.NewRecord<LogicalDriveRecord>());
  ld->kind = kKindRaid1;
  auto* c = db_.AddController(db_.NewRecord<ControllerRecord>());
  auto drive = db_.NewRecord<PhysicalDriveRecord>();
  db_.LinkDriveToController(*drive, *c);
  PhysicalDriveRecord* member = db_.InsertPhysicalDrive(std::move(drive));
  db_.LinkDriveToLogicalDrive(*member, *ld);

  classic::ErrorEntry entry;
  EXPECT_EQ(backend_->transport().NextErrorEntry(&entry), 1);
  EXPECT_EQ(entry.type, classic::kErrorEntryNewErrors);

  std::vector<PhysicalDriveRecord*> drives;
  // The direct read above was recorded as well and would make the count 257.
  device_->sent.clear();
  EXPECT_EQ(backend_->GetDrivesWithErrors(&drives).code(), 0);
  // The same drive is listed once per entry, so 256 entries give 256 pointers to one record.
  EXPECT_EQ(drives.size(), 256u);
  EXPECT_EQ(device_->sent.size(), 256u);
}

TEST_F(ClassicTransportTest, ErrorLogSentWith519BytesOfAWholeLogBuffer) {
  auto* ld = db_.AddLogicalDrive(db_.NewRecord<LogicalDriveRecord>());
  PhysicalDriveRecord drive;
  drive.logicalDrive = ld;
  // A nonzero filling shows that the log was really overwritten: the device writes nothing, so a
  // zero in the last byte can only come from the transport's zeroed buffer.
  drive.errorLog.fill(0xAA);
  EXPECT_EQ(backend_->ReadDriveErrorLog(drive).result.code(), 0);
  ASSERT_EQ(device_->sent.size(), 1u);
  EXPECT_EQ(device_->sent[0].request, classic::kErrorLogRequest);
  EXPECT_EQ(device_->sent[0].length, 519u);
  EXPECT_EQ(drive.errorLog[511], 0) << "the byte the request does not cover reads as zero";
}

// Two reads fail with the same errno. Both must be returned and counted on the link, yet the log
// may hold the text only once.
TEST_F(ClassicTransportTest, FailedRequestKeepsItsErrnoAndIsLoggedOnce) {
  device_->failing = classic::kConfigTableRequest;
  // The version comes with the logical drives: asked alone it reads nothing
  // and leaves it as it was.
  IrcdVersion ircd{7, 9, 0};
  // Succeeds although the table request is set to fail, and adds nothing to the tally below, which
  // stays at the two failed reads.
  EXPECT_EQ(backend_->GetIrcdVersion(&ircd).code(), 0);
  EXPECT_EQ(ircd.majorVersion, 7u);
  EXPECT_EQ(backend_->ReadLogicalDrives().error(), EIO);
  EXPECT_EQ(backend_->ReadLogicalDrives().error(), EIO);
  // An empty list shows that the failed read created no records.
  EXPECT_TRUE(db_.logicalDriveList.empty()) << "a failed table is no empty table";
  const std::string log = LogText();
  const std::string text = "Driver request 0x9DC46502 failed: " + DriverErrorText(EIO);
  EXPECT_NE(log.find(text), std::string::npos) << log;
  // First and last occurrence at the same offset means exactly one.
  EXPECT_EQ(log.find(text), log.rfind(text)) << "said once until it answers again";
  DriverLinkTally tally = facade_->link().Snapshot();
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.lastError, EIO);
}

}  // namespace
}  // namespace orvik::test
