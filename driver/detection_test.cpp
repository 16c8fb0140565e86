// DetectDriver's routes: the classic node, the MP133 character device, the
// MP133 SCSI disks, and the MP route after them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::Mp133TestBed;

// Takes the MP backend's place and counts Detect calls, so a test can tell that the MP route was
// reached and how often.
class FoundByMpRoute final : public DriverBackend {
 public:
  int Detect() override {
    ++calls;
    return 11;
  }
  int calls = 0;
};

// Builds one record in the form of /proc/scsi/scsi. The vendor argument also carries the "Model:"
// part, since the text goes straight on to "Rev:".
std::string ScsiDevice(const std::string& vendor, const std::string& type) {
  return "Host: scsi1 Channel: 00 Id: 00 Lun: 00\n  Vendor: " + vendor +
         " Rev: 1.0\n  Type:   " + type + "  ANSI  SCSI revision: 02\n";
}

TEST(DetectDriver, CharacterDeviceAnsweringAsMp133) {
  Mp133TestBed bed;
  bed.ServeCharDevice('3');
  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_MP133);
  EXPECT_EQ(bed.facade_->GetDriverKind(), DRIVER_KIND_MP133);
  EXPECT_TRUE(Mp133Of(*bed.facade_).channel().charDeviceForm());
  // The device double records the path without the test root, while the node itself is looked up
  // below that root.
  EXPECT_EQ(bed.device_->opened(), (std::vector<std::string>{"/dev/quoridedev"}));
  EXPECT_EQ(bed.device_->sentCodes(), (std::vector<uint32_t>{1, 2}));
  struct stat st;
  ASSERT_EQ(::stat((bed.root_ / "dev/quoridedev").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The device opens and answers, but with generation '2'. The MP133 route must then close its
// descriptor, skip the SCSI disks and leave the rest to the MP backend.
TEST(DetectDriver, CharacterDeviceOfGeneration2EndsTheMp133RouteForTheMpOne) {
  Mp133TestBed bed;
  bed.ServeCharDevice('2');
  // Disks that would identify are listed, yet never tried.
  test::WriteFile(bed.root_ / "proc/scsi/scsi",
                  ScsiDevice("VORNATEC Model: LD 0", "Direct-Access"));
  // With this open allowed, a wrong attempt at the disk would succeed and appear in opened().
  bed.device_->AllowOpen("/dev/sda");
  auto mp = std::make_unique<FoundByMpRoute>();
  // Taken before the move gives the object away, because the call count is read after detection.
  FoundByMpRoute* route = mp.get();
  bed.facade_->SetBackend(DRIVER_KIND_MP, std::move(mp));

  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_MP);
  EXPECT_EQ(route->calls, 1);
  EXPECT_EQ(bed.device_->opened(), (std::vector<std::string>{"/dev/quoridedev"}));
  EXPECT_EQ(bed.device_->closedCount(), 1);
  EXPECT_FALSE(Mp133Of(*bed.facade_).channel().charDeviceForm());
}

// Without a "quoridedev" line there is no major number, so detection goes on to the disks. The
// CD-ROM listed first takes no sd letter, which makes the two VORNATEC disks sda and sdb.
TEST(DetectDriver, ScsiDisksTriedInOrderWhenThereIsNoCharacterDevice) {
  Mp133TestBed bed;  // no "quoridedev" line in /proc/devices
  test::WriteFile(bed.root_ / "proc/devices", "Character devices:\n  1 mem\n");
  test::WriteFile(bed.root_ / "proc/scsi/scsi",
                  "Attached devices:\n" + ScsiDevice("HL-DT-ST Model: DVD", "CD-ROM") +
                      ScsiDevice("VORNATEC Model: LD 0", "Direct-Access") +
                      ScsiDevice("VORNATEC Model: LD 1", "Direct-Access"));
  bed.device_->AllowOpen("/dev/sda");
  bed.device_->AllowOpen("/dev/sdb");
  bed.ServeIdentity('3');
  // The first disk does not identify; the second does.
  Bytes ok(10, 0);
  std::memcpy(ok.data(), "OKTRAID", 7);
  // Both disks return the same identity bytes. Only the first reply field differs, true for
  // /dev/sda and false for /dev/sdb, and that alone decides which disk is accepted.
  bed.device_->On(1, [ok](const test::SentRequest& r) {
    return test::ScriptedReply{r.path == "/dev/sda", ok, 0};
  });

  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_MP133);
  EXPECT_EQ(bed.device_->opened(), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
  // The one close belongs to the rejected /dev/sda; the descriptor of /dev/sdb stays open for use.
  EXPECT_EQ(bed.device_->closedCount(), 1);
  EXPECT_FALSE(Mp133Of(*bed.facade_).channel().charDeviceForm());
  std::vector<test::SentRequest> sent = bed.device_->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().ioctlRequest, 1u);
  EXPECT_EQ(sent.back().path, "/dev/sdb");
}

// One more character after "OKTRAID" must be refused, so comparing just the first seven characters
// would fail here. With no other route answering, the result is no driver.
TEST(DetectDriver, IdentityTextMustBeExact) {
  Mp133TestBed bed;
  bed.ServeCharDevice('3');
  Bytes almost(10, 0);
  std::memcpy(almost.data(), "OKTRAIDX", 8);
  bed.device_->OnPayload(1, almost);
  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_NONE);
}

TEST(DetectDriver, NoDriverAnywhereGivesNoneAndEveryOperationItsNoDriverResult) {
  Mp133TestBed bed;
  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_NONE);
  EXPECT_EQ(bed.facade_->GetDriverKind(), DRIVER_KIND_NONE);

  OptionsRecord options;
  SetDefaultSettings(options);  // autoRebuild 1
  LogicalDriveRecord ld;
  ld.operationOrigin = 1;
  PhysicalDriveRecord pd;
  EXPECT_EQ(bed.facade_->SetDriverOptions(options).code(), -1);
  EXPECT_EQ(bed.facade_->GetControllerType().type, -1);
  EXPECT_FALSE(bed.facade_->ReadControllers().ok());
  EXPECT_EQ(bed.facade_->StartRebuild(ld, 1), StartResult::kRefused);
  EXPECT_EQ(bed.facade_->StopRebuild(ld).result.code(), -1);
  EXPECT_EQ(bed.facade_->SendDriveCommand44(pd).code(), -1);
  EXPECT_EQ(bed.facade_->MakeHotSpare(pd).code(), -1);
  EXPECT_FALSE(bed.facade_->GetDriverInfo());
  EXPECT_FALSE(bed.facade_->GetMountPoints(ld));
  EXPECT_FALSE(bed.facade_->CheckSmartStatus());
  EXPECT_EQ(bed.facade_->CloseDriver().code(), -1);
  EXPECT_EQ(ld.operationOrigin, 1u);
  EXPECT_FALSE(bed.flags_.configRefreshed);
  EXPECT_FALSE(bed.flags_.configChanged);
  EXPECT_FALSE(bed.flags_.pollNow);
  EXPECT_TRUE(bed.device_->sent().empty());
}

TEST(DetectDriver, ClassicNodeComesFirst) {
  Mp133TestBed bed;
  bed.ServeCharDevice('3');
  bed.device_->AllowOpen("/dev/qb0");
  EXPECT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_LINUX);
  EXPECT_EQ(bed.device_->opened(), (std::vector<std::string>{"/dev/qb0"}));
  // The facade closes the classic descriptor; the backend has nothing of its own to stop.
  EXPECT_EQ(bed.facade_->CloseDriver().code(), 0);
  EXPECT_EQ(bed.facade_->GetDriverKind(), DRIVER_KIND_NONE);
  EXPECT_EQ(bed.device_->closedCount(), 1);
  EXPECT_EQ(bed.facade_->CloseDriver().code(), -1);
  EXPECT_EQ(bed.device_->closedCount(), 1);
}

}  // namespace
}  // namespace orvik
