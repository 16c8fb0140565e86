// Writing a client's image into the IRCD sector and deleting a logical
// drive, over a hand-built database and a driver that holds the sector.
// Expected sectors are built by hand at literal offsets of the sector.
#include "handlers/configuration_writing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "handlers/configuration_image.h"
#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Fail;
using test::Ok;

// 80 GiB counted in KiB: 80 * 1024 * 1024.
constexpr uint32_t k80GiB = 83886080;

// The driver's side of the sector and the settings block.
class SectorBackend final : public DriverBackend {
 public:
  ConfigSector sector{};
  ControllerSettings settings{};
  bool readFails = false;
  bool writeFails = false;
  // Driver calls by name in the order they came, recorded before a failure is returned, so a test
  // can check both the order and that a step was never reached.
  std::vector<std::string> calls;

  DriverResult Shutdown() override { return DriverResult::Ok(); }
  DriverResult ReadConfigSector(ConfigSector* out) override {
    calls.push_back("ReadConfigSector");
    if (readFails) return DriverResult::Failed();
    *out = sector;
    return DriverResult::Ok();
  }
  DriverResult WriteConfigSector(const ConfigSector& s) override {
    calls.push_back("WriteConfigSector");
    if (writeFails) return DriverResult::Failed();
    sector = s;
    return DriverResult::Ok();
  }
  DriverResult ReadControllerSettings(ControllerSettings* out) override {
    calls.push_back("ReadControllerSettings");
    *out = settings;
    return DriverResult::Ok();
  }
  DriverResult WriteControllerSettings(const ControllerSettings& b) override {
    calls.push_back("WriteControllerSettings");
    settings = b;
    return DriverResult::Ok();
  }
};

// A sector as the controller holds it: signature, version 3.0, `count`
// entries, recognizable bytes where no field is, drive table "not
// configured" with its other bytes filled.
ConfigSector OriginalSector(uint8_t count) {
  ConfigSector s{};
  // Copies seven bytes: the six of the signature and the terminating zero, which lands in byte 6
  // and leaves the checksum at 0 until SetChecksum runs.
  std::memcpy(&s[0], "$_IDE$", 7);
  s[7] = '3';
  s[8] = '0';
  s[9] = count;
  // Bytes 10 to 15 become 0xAA to 0xAF. They lie in the checksummed header, so a lost one shows
  // twice.
  for (size_t i = 10; i < 16; ++i) s[i] = uint8_t(0xA0 + i);
  // The drive table has one 8-byte record per position, at 406, 414, 422 and 430. Only the first
  // byte of a record is its state; the filler in the other seven must survive a write.
  for (size_t p = 0; p < 4; ++p) {
    s[406 + 8 * p] = 0xFF;
    for (size_t i = 1; i < 8; ++i) s[406 + 8 * p + i] = uint8_t(0x50 + 8 * p + i);
  }
  s[511] = 0x5A;
  return s;
}

// The fields of one sector entry in sector units: `share` counts 512-byte sectors, twice the KiB
// size of an image entry, and `codes` are positions with 2 and 3 written as 16 and 17.
struct SectorEntry {
  uint16_t stripeValue;
  uint8_t raidCode, state, drivesPerSpan, spanCount;
  uint32_t share, start;
  std::array<uint8_t, 4> codes;
};

void PutEntry(ConfigSector& s, size_t slot, const SectorEntry& e) {
  // Entries are 48 bytes long and follow the 16-byte header, so slot 2 starts at 112. The gaps
  // between the fields are not touched, as a written sector must keep them.
  uint8_t* p = &s[16 + 48 * slot];
  StoreU16(p + 0, e.stripeValue);
  p[2] = e.raidCode;
  p[3] = e.state;
  p[4] = e.drivesPerSpan;
  p[5] = e.spanCount;
  StoreU32(p + 16, e.share);
  StoreU32(p + 22, e.start);
  std::memcpy(p + 28, e.codes.data(), 4);
}

// Sets byte 6 so that the 16 header bytes add up to 0 modulo 256. For OriginalSector(3) the other
// fifteen give 1514, which is 234 modulo 256, so byte 6 becomes 22. Call it after the last change
// to the header, the entry count included.
void SetChecksum(ConfigSector& s) {
  unsigned sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 6) sum += s[i];
  s[6] = uint8_t(-sum);
}

// An image entry on a single span, with the second marked absent by both its codes and its number.
// The stripe of 64 appears in the sector as 16, a quarter of it.
ImageEntry Entry(uint32_t number, uint32_t kind, uint32_t size, DriveCodes codes, uint8_t span,
                 uint32_t state = 0) {
  ImageEntry e;
  e.number = number;
  e.kind = kind;
  e.state = state;
  e.size = size;
  e.stripe = 64;
  e.drivesPerSpan = 2;
  e.firstSpan = codes;
  e.secondSpan = kNoDriveCodes;
  e.firstSpanNumber = span;
  e.secondSpanNumber = kNoSpanNumber;
  return e;
}

class ConfigurationWritingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<SectorBackend>();
    // Taken before the move, since the facade owns the backend from then on.
    backend = b.get();
    w.facade.SetBackend(DRIVER_KIND_MP, std::move(b));
    ControllerRecord& c = w.AddController(kBusSerialAta, 0x24DF);
    // Position p is added at p / 2 and p % 2, so position 3 lands at 1, 1.
    for (uint8_t p = 0; p < 4; ++p) drives[p] = &w.AddDrive(c, p / 2, p % 2, kDriveOnline, k80GiB);
    // All bits set, so that clearing the low four shows as 0xF0.
    backend->settings[4] = 0xFF;
    w.flags.configChanged.store(false);  // the settings load at start raised it
    w.flags.pollNow.store(false);
  }
  Answer Apply(const ConfigurationImage& image, uint32_t add) {
    Bytes data = EncodeConfigurationImage(image);
    // The request is made 846 bytes long whatever the image encodes to, and its last four bytes,
    // from offset 842, carry `add`.
    data.resize(846);
    StoreU32(&data[842], add);
    return w.Ask(w.groups.logicalDrives, test::RawRequest(APPLY_CONFIGURATION, data));
  }
  Answer Delete(int32_t number) {
    return w.Ask(w.groups.logicalDrives, DELETE_LOGICAL_DRIVE, {number});
  }
  std::string Syslog() { return test::ReadFile(w.root / "syslog"); }
  // A logical drive on a span over the drives at these positions.
  LogicalDriveRecord& OnSpan(uint32_t number, uint32_t kind, SpanRecord* span,
                             std::initializer_list<uint8_t> positions, uint32_t state = 0) {
    LogicalDriveRecord& ld = w.AddLogicalDrive(number, kind, state, {});
    ld.driverId = int32_t(number);
    // A given span is shared and `positions` is ignored; null makes a new span numbered by the
    // current length of the list.
    if (!span) {
      span = &w.AddSpan(uint32_t(w.db.spanList.size()), {}, {});
      for (uint8_t p : positions) w.db.LinkDriveToSpan(*drives[p], *span);
    }
    // Linked in both directions, because the deletion rules go from a logical drive to its span
    // and from there back to the logical drives on it.
    w.db.LinkSpanToLogicalDrive(*span, ld);
    w.db.LinkLogicalDriveToSpan(ld, *span);
    return ld;
  }

  test::HandlerWorld w;
  SectorBackend* backend = nullptr;
  PhysicalDriveRecord* drives[4] = {};
};

// Numbers 0 and 2: three entries, the middle one unused; serial-ATA codes 4
// and 6 are written as positions 1 and 3 (3 as 17).
TEST_F(ConfigurationWritingTest, NewConfigurationWithAGapInTheNumbers) {
  backend->sector = OriginalSector(1);
  ConfigurationImage image;
  image.entryCount = 2;
  // The extra 100 must vanish when the size is normalized: the expected share is 2 * 40960000 =
  // 81920000.
  image.entries[0] = Entry(0, kKindRaid1, 40960000 + 100, {0, 4, 0xFF, 0xFF}, 0);
  image.entries[1] = Entry(2, kKindRaid0, 20480000, {6, 0xFF, 0xFF, 0xFF}, 1);
  image.entries[1].stripe = 128;
  image.hotSpareCount = 1;
  image.hotSpares[0] = 2;

  EXPECT_EQ(Apply(image, 0), Ok());

  ConfigSector want = OriginalSector(3);
  PutEntry(want, 0, {16, 1, 0, 2, 1, 81920000, 0, {0, 1, 0xFF, 0xFF}});
  // No entry has number 1, so slot 1 only gets state 4, not in use; its other bytes stay as read.
  want[16 + 48 + 3] = 4;
  // Stripe 128 is written as 32, and the single code gives one drive per span although the image
  // says 2.
  PutEntry(want, 2, {32, 0, 0, 1, 1, 40960000, 0, {17, 0xFF, 0xFF, 0xFF}});
  // Positions 0, 1 and 3 are in use and marked 0; the hot spare, client code 2, is position 2 and
  // gets 13 at 406 + 8 * 2 = 422.
  want[406] = 0;
  want[414] = 0;
  want[422] = 13;
  want[430] = 0;
  SetChecksum(want);
  EXPECT_EQ(backend->sector, want);
  // The original sector held an entry, so the settings block is changed too, and before the
  // sector.
  EXPECT_EQ(backend->calls,
            (std::vector<std::string>{"ReadConfigSector", "ReadControllerSettings",
                                      "WriteControllerSettings", "WriteConfigSector"}));
  EXPECT_EQ(backend->settings[4], 0xF0);

  EXPECT_NE(Syslog().find("6 New configuration. \nLogical Drive#0 size 40000 MB type Raid1\n"
                          "Logical Drive#2 size 20000 MB type Raid0\n"),
            std::string::npos)
      << Syslog();
  const auto event = w.ring.GetEvent(1);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type(), EVENT_LOGICAL_DRIVE);
  // Three entries were written, so the highest number is 2.
  EXPECT_EQ(event->b(1), 2);
  EXPECT_EQ(event->b(3), 0);
  EXPECT_EQ(event->b(5), 2);
  EXPECT_TRUE(w.flags.configChanged.load());
  EXPECT_TRUE(w.flags.pollNow.load());
}

// The old sector counts no entries but still carries the bytes of one, and two records marked in
// use. The entry bytes must stay as read while the drive table goes back to 0xFF.
TEST_F(ConfigurationWritingTest, EmptyImageClearsTheConfiguration) {
  backend->sector = OriginalSector(0);
  PutEntry(backend->sector, 0, {16, 1, 0, 2, 1, 81920000, 0, {0, 1, 0xFF, 0xFF}});
  backend->sector[406] = backend->sector[414] = 0;

  EXPECT_EQ(Apply(ConfigurationImage{}, 0), Ok());

  ConfigSector want = OriginalSector(0);
  PutEntry(want, 0, {16, 1, 0, 2, 1, 81920000, 0, {0, 1, 0xFF, 0xFF}});
  want[6] = 0;
  // Computed while byte 0 is still '$'; raising that byte afterwards also leaves the header sum at
  // 1 instead of 0.
  SetChecksum(want);
  want[0] = '$' + 1;  // no signature any more
  EXPECT_EQ(backend->sector, want);
  // No configuration before: the settings block is left alone.
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"ReadConfigSector", "WriteConfigSector"}));
  EXPECT_NE(Syslog().find("6 Configuration cleared.\n"), std::string::npos) << Syslog();
  const auto event = w.ring.GetEvent(1);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->b(1), 0);
  EXPECT_EQ(event->b(5), 1);
}

// The degraded logical drive 0 keeps the codes it was written with; the new
// one is described alone.
TEST_F(ConfigurationWritingTest, AddedConfigurationKeepsCodesOfADegradedLogicalDrive) {
  backend->sector = OriginalSector(1);
  PutEntry(backend->sector, 0, {16, 1, 2, 2, 1, 81920000, 0, {0, 1, 0xFF, 0xFF}});
  backend->sector[406] = backend->sector[414] = 0;
  // The database span holds position 0 alone, and the image below names only that drive, so the
  // code 1 expected in slot 0 can come only from the sector as read.
  OnSpan(0, kKindRaid1, nullptr, {0}, kLogicalDriveDegraded);

  ConfigurationImage image;
  image.entryCount = 2;
  image.entries[0] = Entry(0, kKindRaid1, 40960000, {0, 0xFF, 0xFF, 0xFF}, 0, 2);
  // Client codes 2 and 6 are positions 2 and 3, written as 16 and 17.
  image.entries[1] = Entry(1, kKindRaid1, 20480000, {2, 6, 0xFF, 0xFF}, 1);
  // Unlike the size, the start is written without conversion.
  image.entries[1].start = 2048;
  EXPECT_EQ(Apply(image, 1), Ok());

  ConfigSector want = OriginalSector(2);
  PutEntry(want, 0, {16, 1, 2, 2, 1, 81920000, 0, {0, 1, 0xFF, 0xFF}});
  PutEntry(want, 1, {16, 1, 0, 2, 1, 40960000, 2048, {16, 17, 0xFF, 0xFF}});
  want[406] = 0;
  want[422] = 0;
  want[430] = 0;  // position 1 was not in the image: no longer configured
  SetChecksum(want);
  EXPECT_EQ(backend->sector, want);
  EXPECT_NE(Syslog().find("6 Add configuration. \nLogical Drive#1 size 20000 MB type Raid1\n"),
            std::string::npos)
      << Syslog();
  const auto event = w.ring.GetEvent(1);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->b(1), 1);
  EXPECT_EQ(event->b(3), 3);
  EXPECT_EQ(event->b(5), 3);
}

// The plan refuses an entry whose span is being rebuilt. The direct call shows the special result;
// through the request it becomes a plain failure.
TEST_F(ConfigurationWritingTest, RebuildOnTheSpanOfAnEntryWritesNothing) {
  backend->sector = OriginalSector(1);
  OnSpan(0, kKindRaid1, nullptr, {0, 1}).rebuildRunning = 1;
  ConfigurationImage image;
  image.entryCount = 1;
  image.entries[0] = Entry(0, kKindRaid1, 40960000, {0, 1, 0xFF, 0xFF}, 0);

  EXPECT_EQ(WriteConfiguration(w.ctx, image, false), kSpanOperationRunning);
  EXPECT_EQ(Apply(image, 0), Fail());
  EXPECT_EQ(backend->sector, OriginalSector(1));
  // One read for each attempt, and neither the settings nor the sector is written.
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"ReadConfigSector", "ReadConfigSector"}));
  EXPECT_EQ(w.ring.eventCounter(), 0u);
}

TEST_F(ConfigurationWritingTest, ImagesThatCannotBeWrittenLeaveTheSectorAlone) {
  const ImageEntry good = Entry(0, kKindRaid1, 40960000, {0, 1, 0xFF, 0xFF}, 0);
  // Starts from an image that can be written and changes one thing, so each case fails for the
  // reason in its name.
  auto with = [&](auto change) {
    ConfigurationImage image;
    image.entryCount = 1;
    image.entries[0] = good;
    change(image);
    return image;
  };
  // The database has no logical drives here, which is why an added entry with a state finds no
  // span.
  struct Case {
    const char* name;
    ConfigurationImage image;
    uint32_t add;
  } cases[] = {
      {"number beyond the sector", with([](auto& i) { i.entries[0].number = 8; }), 0},
      {"unknown kind", with([](auto& i) { i.entries[0].kind = 5; }), 0},
      {"RAID 0 without codes", with([](auto& i) {
         i.entries[0].kind = kKindRaid0;
         i.entries[0].firstSpan = kNoDriveCodes;
       }),
       0},
      {"nine entries", with([](auto& i) { i.entryCount = 9; }), 0},
      {"thirty spares", with([](auto& i) { i.hotSpareCount = 30; }), 0},
      {"added with a state but no span", with([](auto& i) { i.entries[0].state = 2; }), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    backend->sector = OriginalSector(1);
    backend->calls.clear();
    EXPECT_EQ(Apply(k.image, k.add), Fail());
    // The plan fails right after the read, before the settings block is touched.
    EXPECT_EQ(backend->calls, std::vector<std::string>{"ReadConfigSector"});
  }
  backend->readFails = true;
  EXPECT_EQ(Apply(with([](auto&) {}), 0), Fail());
  backend->readFails = false;
  // Only the sector write fails; the settings write before it goes through, because the sector
  // still counts one entry.
  backend->writeFails = true;
  EXPECT_EQ(Apply(with([](auto&) {}), 0), Fail());
  EXPECT_EQ(backend->settings[4], 0xF0);  // not undone
  // None of the failures above posted an event.
  EXPECT_EQ(w.ring.eventCounter(), 0u);
}

// Logical drive 2 is the last entry and alone on its span: the count
// drops, the checksum follows, its drive is released.
TEST_F(ConfigurationWritingTest, DeletingTheHighestNumberShortensTheSector) {
  ConfigSector sector = OriginalSector(3);
  sector[6] = 0;
  for (size_t p = 0; p < 3; ++p) sector[406 + 8 * p] = 0;
  backend->sector = sector;
  LogicalDriveRecord& ld0 = OnSpan(0, kKindRaid1, nullptr, {0, 1});
  // Shares the span of logical drive 0, so position 2 is the only one that can be released.
  OnSpan(1, kKindRaid1, ld0.spans.head()->span, {});
  OnSpan(2, kKindRaid0, nullptr, {2}, kLogicalDriveCritical);

  EXPECT_EQ(Delete(2), Ok());

  ConfigSector want = sector;
  want[9] = 2;
  // The count is part of the header, so byte 6 changes with it: the other bytes now give 1513, 233
  // modulo 256, and byte 6 becomes 23.
  SetChecksum(want);
  // The record of position 2, at 406 + 8 * 2. It lies outside the header and does not affect the
  // checksum.
  want[422] = 0xFF;
  EXPECT_EQ(backend->sector, want);
  EXPECT_NE(Syslog().find("4 Logical Drive#2 is deleted\n"), std::string::npos) << Syslog();
  const auto event = w.ring.GetEvent(1);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type(), EVENT_LOGICAL_DRIVE);
  EXPECT_EQ(event->b(1), 2);
  EXPECT_EQ(event->b(2), 4);
  // The event carries the state the logical drive had before it was deleted.
  EXPECT_EQ(event->b(3), kLogicalDriveCritical);
  EXPECT_EQ(event->b(5), 4);
}

TEST_F(ConfigurationWritingTest, DeletingOneOfTwoOnASpanKeepsItsDrives) {
  ConfigSector sector = OriginalSector(2);
  sector[406] = sector[414] = 0;
  backend->sector = sector;
  LogicalDriveRecord& ld0 = OnSpan(0, kKindRaid1, nullptr, {0, 1});
  LogicalDriveRecord& ld1 = OnSpan(1, kKindRaid1, ld0.spans.head()->span, {});

  // The check runs on logical drive 1, yet it blocks deleting 0 because both lie on the same span.
  ld1.checkRunning = 1;
  EXPECT_EQ(Delete(0), Fail());  // an operation runs on the span
  // Refused before the sector is even read.
  EXPECT_EQ(backend->calls, std::vector<std::string>{});
  ld1.checkRunning = 0;

  EXPECT_EQ(Delete(0), Ok());
  ConfigSector want = sector;
  // Slot 0 is not the last entry, so it is marked not in use and the count stays 2, which leaves
  // the header as it was. The drive table is unchanged too, since logical drive 1 still needs both
  // drives.
  want[16 + 3] = 4;
  EXPECT_EQ(backend->sector, want);
}

}  // namespace
}  // namespace orvik
