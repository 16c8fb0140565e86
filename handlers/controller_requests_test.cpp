// Group 3: controller requests and controller settings against hand-built
// records and the recording driver.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Bin;
using test::Fail;
using test::Ip;
using test::Ok;
using test::Text;
using test::V3;
using test::Word;
using Calls = std::vector<std::string>;

// Controller 0: parallel ATA 0x0680 with known identification values;
// controller 1: serial ATA 0x24DF. Logical drive 0 exists.
class ControllerRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of the two AddController calls fixes the numbers the requests use: this one
    // becomes 0, the next one 1.
    c0 = &w.AddController(kBusParallelAta, 0x0680);
    c0->adapterValue1 = 0xBEEF01;
    c0->adapterValue2 = 7;
    c0->adapterValue3 = 9;
    // Bus, device and function differ from each other, so a handler that reads the neighbouring
    // field is caught.
    c0->pciBusNumber = 2;
    c0->pciDeviceNumber = 4;
    c0->pciFunctionNumber = 1;
    c0->pciSubsystemId = 0x1234;
    c0->pciSubsystemVendorId = 0x8086;
    // Values 7 to 9 are the parts of the controller version: 1, 2 and 345 are expected as
    // "1.2.00000345".
    c0->adapterValue7 = 1;
    c0->adapterValue8 = 2;
    c0->adapterValue9 = 345;
    ChannelRecord* ch0 = c0->channels.head();
    ch0->value1 = 0x1F0;
    ch0->value2 = 0x3F6;
    ch0->value3 = 14;
    // Differs from the first channel's 0x3F6, which shows that the second parameter word picks the
    // channel.
    ch0->next->value2 = 0x376;
    c1 = &w.AddController(kBusSerialAta, 0x24DF);
    c1->pciSubsystemVendorId = 0x1000;
    w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {});
    w.db.driverVersion = {1, 5, 0};
    w.db.ircdVersion = {3, 0, 0};
    ControllerSettings& block = *w.backend->settings;
    block[1] = 50;
    // Bits 7, 6, 5 and 0 are set: bit 0 and bit 7 read as 1, bits 5 to 6 as 3.
    block[2] = 0b11100001;
    // Bits 7, 5, 3 and 1 are set, so each two-bit field (bits 1 to 2, bits 3 to 4) reads as 1,
    // fast initialization as 1 and correct mismatches as 0.
    block[3] = 0b10101010;
    // The low four bits name logical drive 5; the high four are there to show that a setter leaves
    // them alone.
    block[4] = 0xF5;
    block[5] = 0x01;
  }
  Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.controllers, code, words);
  }
  Answer Ask(const Message& m) { return w.Ask(w.groups.controllers, m); }
  // Looks at the block the fake driver holds, not at a reply, so it shows what was really written.
  // Not to be called once a test has reset the settings.
  uint8_t Byte(size_t i) const { return (*w.backend->settings)[i]; }

  test::HandlerWorld w;
  // Tests change the records through these pointers after both controllers were added, so the
  // world has to keep the records at their addresses.
  ControllerRecord *c0, *c1;
};

TEST_F(ControllerRequestsTest, AnswersEachIdentificationCode) {
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> words;
    Answer expected;
  } cases[] = {
      {"adapter value 1", GET_ADAPTER_VALUE1_TEXT, {0}, Text("0xBEEF01")},
      {"no parameter", GET_ADAPTER_VALUE1_TEXT, {}, Ip()},
      {"no such controller", GET_ADAPTER_VALUE1_TEXT, {5}, Ip()},
      {"bus", GET_CONTROLLER_PCI_BUS_TEXT, {0}, Text("2")},
      {"channel value 1", GET_CHANNEL_VALUE1_TEXT, {0, 0}, Text("0x1F0")},
      {"channel value 2", GET_CHANNEL_VALUE2_TEXT, {0, 1}, Text("0x376")},
      {"channel missing", GET_CHANNEL_VALUE1_TEXT, {0}, Ip()},
      {"no such channel", GET_CHANNEL_VALUE2_TEXT, {0, 5}, Ip()},
      {"channel count", GET_CHANNEL_COUNT, {0}, Word(2)},
      {"name", GET_CONTROLLER_NAME, {1}, Text("Controller#1")},
      {"count", GET_CONTROLLER_COUNT, {}, Word(2)},
      {"device text", GET_CONTROLLER_PCI_DEVICE_TEXT, {0}, Text("4")},
      {"device text again", GET_CONTROLLER_PCI_DEVICE_TEXT2, {0}, Text("4")},
      {"driver version", GET_DRIVER_VERSION_TEXT, {}, Text("01.05")},
      {"adapter value 2", GET_ADAPTER_VALUE2_TEXT, {0}, Text("7")},
      {"type", GET_CONTROLLER_TYPE_TEXT, {0}, Text("ATA 133")},
      {"embedded SATA, other vendor",
       GET_CONTROLLER_TYPE_TEXT,
       {1},
       Text("Vornatec Embedded SATA RAID")},
      {"ircd version", GET_IRCD_VERSION_TEXT, {}, Text("3.0")},
      {"version text", GET_CONTROLLER_VERSION_TEXT, {0}, Text("1.2.00000345")},
      {"version block", GET_CONTROLLER_VERSION, {0}, Bin({1, 0, 2, 0, 0x59, 0x01, 0, 0})},
      {"function", GET_CONTROLLER_PCI_FUNCTION_TEXT, {0}, Text("1")},
      {"adapter value 3 text", GET_ADAPTER_VALUE3_TEXT, {0}, Text("9")},
      {"device id", GET_CONTROLLER_PCI_DEVICE_ID, {1}, Word(0x24DF)},
      {"device", GET_CONTROLLER_PCI_DEVICE, {0}, Word(4)},
      {"adapter value 3", GET_ADAPTER_VALUE3, {0}, Word(9)},
      {"speed text", GET_CONTROLLER_SPEED_TEXT, {1}, Text("150 MB/s")},
      {"speed", GET_CONTROLLER_SPEED, {0}, Word(133)},
      {"bus type text", GET_CONTROLLER_BUS_TYPE_TEXT, {1}, Text("SATA")},
      {"bad-block support", GET_BAD_BLOCK_SUPPORT, {}, Word(0)},
      {"bad-block version without support", GET_BAD_BLOCK_VERSION_TEXT, {}, Fail()},
      {"subsystem id", GET_CONTROLLER_SUBSYSTEM_ID, {0}, Word(0x1234)},
      {"subsystem vendor", GET_CONTROLLER_SUBSYSTEM_VENDOR_ID, {1}, Word(0x1000)},
      {"channel value 3", GET_CHANNEL_VALUE3, {0, 0}, Word(14)},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the trace is what names the row that failed.
    SCOPED_TRACE(c.what);
    Message request = test::Request(c.code);
    for (size_t i = 0; i < c.words.size(); ++i) StoreU32(request.data.data() + 4 * i, c.words[i]);
    // The length is set to the words really given: a case without words sends length 0 and so
    // tests the missing parameter, whatever the buffer holds.
    request.header.dataLength = uint32_t(4 * c.words.size());
    EXPECT_EQ(Ask(request), c.expected);
  }
}

TEST_F(ControllerRequestsTest, DriverVersionLetterAndPciTexts) {
  // The third number selects a letter: 2 gives "b", while the 0 from SetUp gives none.
  w.db.driverVersion = {1, 5, 2};
  EXPECT_EQ(Ask(GET_DRIVER_VERSION_TEXT), Text("01.05b"));
  // Only the subsystem vendor changes; the device id stays 0x24DF, yet another name is expected
  // than with vendor 0x1000.
  c1->pciSubsystemVendorId = 0x8086;
  EXPECT_EQ(Ask(GET_CONTROLLER_TYPE_TEXT, {1}), Text("Halvane Embedded Server RAID Technology"));
  // An id that has a speed but no type text, so the two tables must be looked up separately.
  c0->pciDeviceId = 0x1028;
  EXPECT_EQ(Ask(GET_CONTROLLER_TYPE_TEXT, {0}), Text("Not Available"));
  EXPECT_EQ(Ask(GET_CONTROLLER_SPEED, {0}), Word(133));
  c0->pciDeviceId = 0x9999;
  EXPECT_EQ(Ask(GET_CONTROLLER_SPEED_TEXT, {0}), Text("Unknown Speed"));
  // The -1 for an unknown speed, seen as an unsigned word.
  EXPECT_EQ(Ask(GET_CONTROLLER_SPEED, {0}), Word(0xFFFFFFFF));
  c0->busType = 7;
  EXPECT_EQ(Ask(GET_CONTROLLER_BUS_TYPE_TEXT, {0}), Text("Not Available"));
}

TEST_F(ControllerRequestsTest, Ircd2RefusesBeforeLookingAtTheParameter) {
  w.db.ircdVersion = {2, 1, 0};
  // The parameter is missing here and names no controller in the next request, yet both get the
  // version answer and not invalid parameter.
  EXPECT_EQ(Ask(GET_CONTROLLER_PCI_FUNCTION_TEXT, {}), V3());
  EXPECT_EQ(Ask(GET_ADAPTER_VALUE3_TEXT, {9}), V3());
  EXPECT_EQ(Ask(GET_ADAPTER_VALUE3, {0}), V3());
  // This row has no version check, so a client can still learn which old version it is talking to.
  EXPECT_EQ(Ask(GET_IRCD_VERSION_TEXT), Text("2.1"));
}

// The expected values follow from the bytes set in SetUp, masked and moved down to bit 0: 0xF5 in
// byte 4 gives drive 5, not 0xF5.
TEST_F(ControllerRequestsTest, SettingsGettersShiftTheFieldDown) {
  struct Case {
    int32_t code;
    uint32_t value;
  } cases[] = {
      {GET_SETTING_2_BIT0, 1},
      {GET_SETTING_1, 50},
      {GET_SETTING_2_BIT7, 1},
      {GET_SETTING_3_BITS1_2, 1},
      {GET_SETTING_3_BITS3_4, 1},
      {GET_FAST_INIT_SETTING, 1},
      {GET_CORRECT_MISMATCHES_SETTING, 0},
      {GET_SETTING_5_BIT0, 1},
      {GET_SETTING_LOGICAL_DRIVE, 5},
      {GET_SETTING_3_BIT7, 1},
      {GET_SETTING_2_BITS5_6, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Ask(c.code, {0}), Word(c.value));
  }
}

// The steps build on one another, so their order counts: byte 3 goes from 0b10101010 to
// 0b10101100, then 0b10001100, then 0b10011100.
TEST_F(ControllerRequestsTest, SettingsSettersKeepTheOtherBits) {
  EXPECT_EQ(Ask(SET_SETTING_3_BITS1_2, {0, 6}), Ok());  // stores 2
  EXPECT_EQ(Byte(3), 0b10101100);
  EXPECT_EQ(Ask(SET_SETTING_2_BIT0, {0, 0}), Ok());
  EXPECT_EQ(Byte(2), 0b11100000);
  EXPECT_EQ(Ask(SET_SETTING_2_BIT7, {0}), Ok());  // missing word: all ones
  EXPECT_EQ(Byte(2), 0b11100000);
  // 2 has bit 0 clear, so the one-bit field becomes 0; a setter that tested for nonzero would
  // store 1.
  EXPECT_EQ(Ask(SET_SETTING_5_BIT0, {0, 2}), Ok());
  EXPECT_EQ(Byte(5), 0);
  EXPECT_EQ(Ask(SET_FAST_INIT_SETTING, {0, 0}), Ok());
  EXPECT_EQ(Byte(3), 0b10001100);
  EXPECT_EQ(Ask(SET_SETTING_3_BITS3_4, {0, 3}), Ok());
  EXPECT_EQ(Byte(3), 0b10011100);
  // Passes the drive check because SetUp created logical drive 0.
  EXPECT_EQ(Ask(SET_SETTING_LOGICAL_DRIVE, {0, 0}), Ok());
  EXPECT_EQ(Byte(4), 0xF0);
}

TEST_F(ControllerRequestsTest, SomeSettersCopyTheBlockIntoTheSettingsRecord) {
  // The first read and the write belong to the setter. The second read and the SMART call come
  // from the sync that follows.
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SETTING_1, {0, 77}), Ok());
  }),
            (Calls{"ReadControllerSettings", "WriteControllerSettings", "ReadControllerSettings",
                   "SetSmartEnabled on"}));
  EXPECT_EQ(Byte(1), 77);
  EXPECT_EQ(w.settings.Current().controllerSettingCopy, 77);
  EXPECT_EQ(Ask(SET_CORRECT_MISMATCHES_SETTING, {0, 1}), Ok());
  EXPECT_EQ(w.settings.Current().correctMismatches, 1);
  EXPECT_EQ(Ask(SET_SETTING_3_BIT7, {0, 0}), Ok());
  // Two setters have touched byte 3 by now: bit 6 was set by correct mismatches and bit 7 cleared,
  // which turns 0b10101010 into 0b01101010.
  EXPECT_EQ(Byte(3), 0b01101010);
  // A failed write changes nothing and syncs nothing.
  w.backend->writeSettingsFails = true;
  // The list ends with the failed write; a second read would mean that the sync had run.
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SETTING_1, {0, 12}), Fail());
  }),
            (Calls{"ReadControllerSettings", "WriteControllerSettings"}));
  EXPECT_EQ(w.settings.Current().controllerSettingCopy, 77);
}

TEST_F(ControllerRequestsTest, SettingsFailures) {
  // Controller 1 has no settings: status 1 once the block was read.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(GET_SETTING_1, {1}), Fail()); }),
            Calls{"ReadControllerSettings"});
  // A setter stops after the failed read too, so no write may appear in the list.
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SETTING_1, {1, 3}), Fail());
  }),
            Calls{"ReadControllerSettings"});
  // Controller 4 does not exist, so the lookup refuses the request and the settings handler is not
  // reached.
  EXPECT_EQ(Ask(GET_SETTING_2_BIT0, {4}), Ip());
  // 237 names a logical drive, before the driver is asked.
  EXPECT_TRUE(w.CallsDuring([&] {
                 EXPECT_EQ(Ask(SET_SETTING_LOGICAL_DRIVE, {0, 5}), Ip());
               }).empty());
  EXPECT_EQ(Ask(SET_SETTING_LOGICAL_DRIVE, {0}), Ip());
  // The fast-initialization getter answers every failure as invalid.
  EXPECT_EQ(Ask(GET_FAST_INIT_SETTING, {1}), Ip());
  w.backend->settings.reset();
  // The same failure as in the next line, where an ordinary getter answers it with a plain
  // failure.
  EXPECT_EQ(Ask(GET_FAST_INIT_SETTING, {0}), Ip());
  EXPECT_EQ(Ask(GET_SETTING_2_BITS5_6, {0}), Fail());
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(SET_SETTING_2_BIT0, {0, 1}), Fail());
  }),
            Calls{"ReadControllerSettings"});
}

TEST_F(ControllerRequestsTest, RawCommandPassThrough) {
  // Builds the payload byte by byte, words low byte first, so that data of any length can follow
  // them.
  auto raw = [](std::initializer_list<int32_t> words, Bytes tail) {
    Bytes data;
    for (int32_t v : words)
      for (int i = 0; i < 4; ++i) data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    data.insert(data.end(), tail.begin(), tail.end());
    return test::RawRequest(SEND_DRIVER_COMMAND, data);
  };
  // Length 0: the command runs with an empty buffer.
  EXPECT_EQ(w.CallsDuring([&] {
    EXPECT_EQ(Ask(raw({3, 0}, {})), Ok());
  }),
            Calls{"SendDriverCommand 3 0"});
  // The fifth byte, 99, lies beyond length 4 and is not passed on. The fake driver answers with
  // each byte raised by one, which proves that the reply is the changed buffer and not the
  // request.
  EXPECT_EQ(Ask(raw({3, 4}, {1, 2, 3, 4, 99})), Bin({2, 3, 4, 5}));
  EXPECT_EQ(Ask(raw({3, 5}, {1, 2, 3, 4})), Ip());
  EXPECT_EQ(Ask(raw({3, -2}, {1})), Ip());
  // Only 4 payload bytes: word 2 is missing and the command data would start past the end.
  EXPECT_EQ(Ask(raw({3}, {})), Ip());
  EXPECT_EQ(Ask(raw({}, {})), Ip());
  // Results are keyed by the recorded call, so only command 3 with one byte of data fails.
  w.backend->results["SendDriverCommand 3 1"] = -1;
  EXPECT_EQ(Ask(raw({3, 1}, {1})), Fail());
}

}  // namespace
}  // namespace orvik
