// Group 2: physical-drive requests against hand-built records and the
// recording driver.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Bin;
using test::Fail;
using test::Ip;
using test::Nr;
using test::Ok;
using test::Text;
using test::V3;
using test::Word;
using Calls = std::vector<std::string>;

// Parallel ATA controller 0, IRCD 3: RAID 1 logical drive 0 on the mirror
// partners 0 and 1 (span 0), a hot spare (drive 2), a ready drive (3).
class PhysicalDriveRequestsTest : public ::testing::Test {
 protected:
  // Builds the smallest set of records that covers the drive roles: two online mirror members, one
  // spare and one unused drive. The partner, logical drive and span links are all needed, because
  // the rules follow each of them.
  void SetUp() override {
    ControllerRecord& c = w.AddController();
    d0 = &w.AddDrive(c, 0, 0, kDriveOnline);
    d1 = &w.AddDrive(c, 0, 1, kDriveOnline);
    d2 = &w.AddDrive(c, 1, 0, kDriveHotSpare);
    d3 = &w.AddDrive(c, 1, 1, kDriveReady);
    w.db.SetPartners(*d0, *d1);
    ld0 = &w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {d0, d1});
    ld0->size = 79998976;
    w.AddSpan(0, {d0, d1}, {ld0});
    d0->text1 = "FW1";
    d0->text2 = "MODEL X";
    d0->text3 = "SERIAL0";
    d0->transferMode = 14;
    d0->smartState = 5;
  }
  // The words are the request's parameters in order; an empty list stands for a request without
  // parameters.
  Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.physicalDrives, code, words);
  }
  void SetMediaErrors(PhysicalDriveRecord& d, uint16_t count) {
    // The count is stored inside the drive's error log, where mediaErrorCount() finds it.
    StoreU16(d.errorLog.data() + kMediaErrorCountOffset, count);
  }

  // GoogleTest builds a new fixture for each test, so changes to versions, partners or settings do
  // not leak into the next one. The pointers below refer to records of this world.
  test::HandlerWorld w;
  PhysicalDriveRecord *d0, *d1, *d2, *d3;
  LogicalDriveRecord* ld0;
};

TEST_F(PhysicalDriveRequestsTest, AnswersEachCode) {
  // Gives drive 1 both its count of 3 and the media error bit in its mask: 0b100 for fail plus
  // 0b100000 for errors.
  SetMediaErrors(*d1, 3);
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> words;
    Answer expected;
  } cases[] = {
      {"reserved 301", RESERVED_301, {0}, Nr()},
      {"logical drive", GET_DRIVE_LOGICAL_DRIVE, {1}, Word(0)},
      {"hot spare has no logical drive", GET_DRIVE_LOGICAL_DRIVE, {2}, Fail()},
      {"no parameter", GET_DRIVE_LOGICAL_DRIVE, {}, Ip()},
      {"no such drive", GET_DRIVE_LOGICAL_DRIVE, {9}, Ip()},
      {"size text", GET_DRIVE_SIZE_TEXT, {0}, Text("78125 MB")},
      {"media error count", GET_DRIVE_MEDIA_ERROR_COUNT, {1}, Word(3)},
      {"name", GET_DRIVE_NAME, {1}, Text("Drive#1")},
      {"position text", GET_DRIVE_POSITION_TEXT, {1}, Text("Primary Slave")},
      {"count", GET_DRIVE_COUNT, {}, Word(4)},
      {"state text", GET_DRIVE_STATE_TEXT, {2}, Text("Hot Spare")},
      {"text 1", GET_DRIVE_TEXT1, {0}, Text("FW1")},
      {"text 2", GET_DRIVE_TEXT2, {0}, Text("MODEL X")},
      {"text 3", GET_DRIVE_TEXT3, {0}, Text("SERIAL0")},
      {"no text: status 0 without data", GET_DRIVE_TEXT2, {3}, Ok()},
      {"smart text", GET_DRIVE_SMART_TEXT, {0}, Text("Error")},
      {"transfer mode text", GET_DRIVE_TRANSFER_MODE_TEXT, {0}, Text("UDMA 6")},
      {"number at position", GET_DRIVE_NUMBER, {3}, Word(3)},
      {"position past the end", GET_DRIVE_NUMBER, {4}, Ip()},
      {"reserved 317", RESERVED_317, {}, Nr()},
      {"transfer mode", GET_DRIVE_TRANSFER_MODE, {0}, Word(14)},
      {"size", GET_DRIVE_SIZE, {3}, Word(80000000)},
      {"controller", GET_DRIVE_CONTROLLER, {3}, Word(0)},
      {"address", GET_DRIVE_ADDRESS, {2}, Word(2)},
      {"hot spare: fail only", GET_DRIVE_ALLOWED_OPERATIONS, {2}, Bin({0b100})},
      {"online with errors: fail, errors", GET_DRIVE_ALLOWED_OPERATIONS, {1}, Bin({0b100100})},
      {"ready: hot spare only", GET_DRIVE_ALLOWED_OPERATIONS, {3}, Bin({0b1000})},
      {"span", GET_DRIVE_SPAN, {1}, Word(0)},
      {"no span", GET_DRIVE_SPAN, {2}, Fail()},
      {"span position", GET_DRIVE_SPAN_POSITION, {1}, Word(1)},
      {"state", GET_DRIVE_STATE, {3}, Word(255)},
      {"address text", GET_POSITION_TEXT, {2}, Text("Secondary Master")},
      {"address text, 5 on parallel ATA", GET_POSITION_TEXT, {5}, Text("Unknown")},
      {"address text, no parameter", GET_POSITION_TEXT, {}, Ip()},
      {"smart state", GET_DRIVE_SMART_STATE, {0}, Word(5)},
      {"bad blocks without support", GET_DRIVE_BAD_BLOCK_COUNT, {0}, Fail()},
      {"bad blocks, no drive", GET_DRIVE_BAD_BLOCK_COUNT, {8}, Ip()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message request = test::Request(c.code);
    for (size_t i = 0; i < c.words.size(); ++i) StoreU32(request.data.data() + 4 * i, c.words[i]);
    // The length tells the handler which words are present, so a case with an empty list becomes a
    // request with a missing parameter and not one with zeros.
    request.header.dataLength = uint32_t(4 * c.words.size());
    EXPECT_EQ(w.Ask(w.groups.physicalDrives, request), c.expected);
  }
}

TEST_F(PhysicalDriveRequestsTest, AddressTextOnSerialAta) {
  // The address text takes its bus type from the database and not from a drive, so changing the
  // one controller is enough.
  w.db.controllerList.head()->busType = kBusSerialAta;
  EXPECT_EQ(Ask(GET_POSITION_TEXT, {1}), Text(""));
  EXPECT_EQ(Ask(GET_POSITION_TEXT, {4}), Text("PORT # 2"));
}

TEST_F(PhysicalDriveRequestsTest, SpanRequestsNeedIrcd3BeforeTheParameter) {
  w.db.ircdVersion.majorVersion = 2;
  // Without words a parameter lookup would answer Ip; V3 shows that the version is checked before
  // it.
  EXPECT_EQ(Ask(GET_DRIVE_SPAN, {}), V3());
  EXPECT_EQ(Ask(GET_DRIVE_SPAN_POSITION, {0}), V3());
}

TEST_F(PhysicalDriveRequestsTest, MediaErrorEntryComesWithBit7Cleared) {
  SetMediaErrors(*d1, 2);
  const Bytes stored = {0x85, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Entry 1 starts at 17 + 13 * 1 = 30, one entry past the header.
  std::copy(stored.begin(), stored.end(), d1->errorLog.begin() + 17 + 13);
  Bytes expected = stored;
  expected[0] = 0x05;
  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1, 1}), Bin(expected));
  // Asking again gives the same bytes: 0x85 & 0x7F is 0x05, and clearing bit 7 a second time
  // changes nothing.
  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1, 1}), Bin(expected));
  EXPECT_EQ(d1->errorLog[17 + 13], 0x05);

  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1, 2}), Ip());  // not below the count
  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1}), Ip());     // no entry index
  // The log holds 38 entries whatever the count says.
  SetMediaErrors(*d1, 200);
  // Entry 37 is the last that fits; only its status matters, as its bytes were not set up.
  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1, 37}).status, 0);
  EXPECT_EQ(Ask(GET_DRIVE_MEDIA_ERROR, {1, 38}), Ip());
}

TEST_F(PhysicalDriveRequestsTest, FailedMirrorMemberCanBeRebuiltAndRestored) {
  // Only the drive's state changes. The logical drive still says optimal, which does not matter
  // here because the drive rule looks at the drive and its span.
  d1->state = kDriveFailed;
  const Answer mask = Ask(GET_DRIVE_ALLOWED_OPERATIONS, {1});
  ASSERT_EQ(mask.data.size(), 1u);
  // Bit 1 is rebuild, bit 4 restore and bit 2 fail; a drive that has already failed cannot be
  // failed again.
  EXPECT_TRUE(mask.data[0] & 0b10);
  EXPECT_TRUE(mask.data[0] & 0b10000);
  EXPECT_FALSE(mask.data[0] & 0b100);
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(RESTORE_FAILED_DRIVE, {1}), Ok()); }),
            Calls{"RestoreFailedDrive"});
  // Not while an operation runs on its span.
  ld0->checkRunning = 1;
  // The check runs on the logical drive, and the rule reaches it through span 0, the first span of
  // the mirror.
  EXPECT_EQ(Ask(GET_DRIVE_ALLOWED_OPERATIONS, {1}).data[0] & 0b10, 0);
}

TEST_F(PhysicalDriveRequestsTest, HotSpareRebuildStartsWhenAMirrorIsDegraded) {
  d1->state = kDriveFailed;
  ld0->state = kLogicalDriveDegraded;
  const Answer mask = Ask(GET_DRIVE_ALLOWED_OPERATIONS, {2});
  // The spare may be rebuilt (bit 1) but not made a hot spare again (bit 3).
  EXPECT_EQ(mask.data[0] & 0b1010, 0b10);
  // The driver refuses: nothing runs.
  w.backend->results["StartDriveRebuild"] = -1;
  // The failure comes from the records and not from the -1: the spare was linked to no logical
  // drive, so no running rebuild is found.
  EXPECT_EQ(Ask(START_DRIVE_REBUILD, {2}), Fail());
  w.backend->results.clear();
  // Plays the part of a rebuild that really starts. Both steps are needed, because the handler
  // follows the drive's new link and then reads the flag.
  w.backend->onDriveRebuild = [&](PhysicalDriveRecord& d) {
    w.db.LinkDriveToLogicalDrive(d, *ld0);
    ld0->rebuildRunning = 1;
  };
  EXPECT_EQ(Ask(START_DRIVE_REBUILD, {2}), Ok());
  // A ready drive has nothing to be rebuilt from.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(START_DRIVE_REBUILD, {3}), Fail()); }).empty());
}

TEST_F(PhysicalDriveRequestsTest, StopDriveRebuildNeedsTheDriveAmongTheTargets) {
  w.db.LinkDriveToLogicalDrive(*d2, *ld0);
  d2->state = kDriveRebuilding;
  ld0->rebuildRunning = 1;
  // Fills the list with the end mark so that only the slots set below count.
  ld0->targetDrives.fill(0xFF);
  ld0->targetDrives[0] = 3;
  // The targets are 3 and then the end mark, so drive 2 is not among them; the request is refused
  // before the backend is called.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(STOP_DRIVE_REBUILD, {2}), Fail()); }).empty());
  ld0->targetDrives[1] = 2;  // drive 2's address
  EXPECT_EQ(Ask(GET_DRIVE_ALLOWED_OPERATIONS, {2}).data[0] & 1, 1);
  // The backend stops the logical drive's rebuild as a whole, hence the call name without a drive.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(STOP_DRIVE_REBUILD, {2}), Ok()); }),
            Calls{"StopRebuild"});
  EXPECT_EQ(ld0->rebuildRunning, 0u);
}

TEST_F(PhysicalDriveRequestsTest, DriveCommandsAndTheirPreconditions) {
  // Under IRCD 3 a ready drive cannot be failed; an online one can.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(FAIL_DRIVE, {3}), Fail()); }).empty());
  EXPECT_EQ(Ask(FAIL_DRIVE, {0}), Ok());
  // Any nonzero result counts as a refusal, not only negative ones.
  w.backend->results["FailDrive"] = 5;
  EXPECT_EQ(Ask(FAIL_DRIVE, {0}), Fail());

  // An online drive is refused by the rule, which the empty call list proves.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(MAKE_HOT_SPARE, {0}), Fail()); }).empty());
  EXPECT_EQ(Ask(MAKE_HOT_SPARE, {3}), Ok());
  // Drive 3 has not failed and is on no logical drive; restoring needs both.
  EXPECT_EQ(Ask(RESTORE_FAILED_DRIVE, {3}), Fail());

  // 44 and 45 answer success whatever the driver says.
  w.backend->results["SendDriveCommand45"] = -1;
  w.backend->results["SendDriveCommand44"] = -1;
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(SEND_DRIVE_COMMAND_45, {1}), Ok()); }),
            Calls{"SendDriveCommand45"});
  EXPECT_EQ(Ask(SEND_DRIVE_COMMAND_44, {1}), Ok());
  // Ignoring the driver's answer does not extend to the lookup: an unknown drive is still an
  // invalid parameter.
  EXPECT_EQ(Ask(SEND_DRIVE_COMMAND_44, {7}), Ip());

  // 339 and 340 pass the word on without a lookup.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(START_TIMED_DRIVE_COMMAND, {17}), Ok()); }),
            Calls{"StartTimedDriveCommand 17"});
  // The key includes the word, so the planned failure applies only if 9 arrives unchanged.
  w.backend->results["SendDriveCommand121 9"] = 1;
  EXPECT_EQ(Ask(SEND_DRIVE_COMMAND_121, {9}), Fail());
  EXPECT_EQ(Ask(SEND_DRIVE_COMMAND_121, {}), Ip());
}

TEST_F(PhysicalDriveRequestsTest, OlderModelFailsOnlyDrivesWithAnOnlinePartner) {
  w.db.ircdVersion.majorVersion = 2;
  // Drive 0 passes the older rule because it is on a RAID 1 logical drive and its partner, drive
  // 1, is online.
  EXPECT_EQ(Ask(GET_DRIVE_ALLOWED_OPERATIONS, {0}).data[0] & 0b100, 0b100);
  // Removing the partner alone flips the answer, although drive 0 and its logical drive are
  // unchanged.
  w.db.ClearPartner(*d0);
  EXPECT_EQ(Ask(GET_DRIVE_ALLOWED_OPERATIONS, {0}).data[0] & 0b100, 0);
  EXPECT_EQ(Ask(FAIL_DRIVE, {0}), Fail());
}

TEST_F(PhysicalDriveRequestsTest, SmartSwitchNeedsAnExistingDrive) {
  // The drive number does not limit what is switched, but an unknown one still stops the request
  // before the backend sees it.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(SET_SMART_ENABLED, {9, 1}), Ip()); }).empty());
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SMART_ENABLED, {0, 0}), Ok());
  }),
            Calls{"SetSmartEnabled off"});
  // The backend now reports that switching failed. The call is still recorded, and the word 2
  // counts as on like any other nonzero value.
  w.backend->smartSwitched = false;
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SMART_ENABLED, {0, 2}), Fail());
  }),
            Calls{"SetSmartEnabled on"});
}

TEST_F(PhysicalDriveRequestsTest, DriveSettingsLiveInTheRecordOfThePosition) {
  // Drive 1 has position code 1: its record starts at 176 + 16.
  ControllerSettings& block = *w.backend->settings;
  // The record starts at 192, so byte 7 is at 199 and byte 4, which holds the two bit fields, at
  // 196.
  block[192 + 7] = 0xAB;
  block[192 + 4] = 0x02;
  EXPECT_EQ(Ask(GET_DRIVE_SETTING_7, {1}), Word(0xAB));
  EXPECT_EQ(Ask(GET_DRIVE_SETTING_4_BIT0, {1}), Word(0));
  // Byte 4 is 0x02: bit 0 reads as 0, and bit 1 is shifted down to read as 1 and not as 2.
  EXPECT_EQ(Ask(GET_DRIVE_SETTING_4_BIT1, {1}), Word(1));
  EXPECT_EQ(Ask(SET_DRIVE_SETTING_7, {1, 0x1234}), Ok());
  // The field is one byte wide, so only the low byte of 0x1234 is kept.
  EXPECT_EQ((*w.backend->settings)[199], 0x34);
  EXPECT_EQ(Ask(SET_DRIVE_SETTING_4_BIT0, {1}), Ok());  // missing word: all bits set
  // Bit 0 joins the 0x02 already there, which shows that the neighbouring bit survives the write.
  EXPECT_EQ((*w.backend->settings)[196], 0x03);
  EXPECT_EQ(Ask(SET_DRIVE_SETTING_4_BIT1, {1, 2}), Ok());  // bit 0 of the word
  // The word 2 has bit 0 clear, so bit 1 of the byte is cleared: 0x03 becomes 0x01.
  EXPECT_EQ((*w.backend->settings)[196], 0x01);

  w.backend->writeSettingsFails = true;
  EXPECT_EQ(Ask(SET_DRIVE_SETTING_7, {1, 0}), Fail());
  // Without a stored block the read itself fails, for getting and setting alike.
  w.backend->settings.reset();
  EXPECT_EQ(Ask(GET_DRIVE_SETTING_7, {1}), Fail());
  // Only the read is recorded: after it fails, no block may be written back.
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_DRIVE_SETTING_7, {1, 0}), Fail());
  }),
            Calls{"ReadControllerSettings"});
}

}  // namespace
}  // namespace orvik
