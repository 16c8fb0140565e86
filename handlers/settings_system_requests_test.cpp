// Group 5: the settings record and the identification texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Bin;
using test::Fail;
using test::Ip;
using test::Text;

// The test framework builds a new fixture for each test, so each one starts with the default
// settings in memory and on file.
class SettingsSystemRequestsTest : public ::testing::Test {
 protected:
  test::Answer Ask(const Message& m) { return w.Ask(w.groups.settingsSystem, m); }
  test::Answer Ask(int32_t code) { return Ask(test::Request(code)); }
  Bytes StoredFile() const {
    std::string s = test::ReadFile(w.paths.Map(path::kOptionsFile));
    return Bytes(s.begin(), s.end());
  }
  // A record as a client sends it: the defaults with a few changes, built
  // from the offsets of the record.
  static Bytes ClientRecord() {
    Bytes b(100, 0);
    StoreU32(&b[6], 10);    // pollInterval
    StoreU32(&b[10], 16);   // errorThreshold
    StoreU32(&b[34], 100);  // activityLogSize, unchanged
    StoreU32(&b[38], 80);   // controllerSettingCopy
    b[42] = 1;              // smartEnabled
    StoreU32(&b[43], 30);   // smartCheckInterval
    // A nonzero filler makes a byte that is dropped or zeroed on the way show up in the
    // comparisons.
    for (size_t i = 47; i < 100; ++i) b[i] = 0x11;
    return b;
  }

  test::HandlerWorld w;
};

TEST_F(SettingsSystemRequestsTest, ReadsTheRecordInMemory) {
  // Written by offset rather than encoded from an OptionsRecord, so an error in the encoder cannot
  // appear on both sides.
  Bytes defaults(100, 0);
  StoreU32(&defaults[6], 5);
  StoreU32(&defaults[10], 32);
  StoreU32(&defaults[18], 1);
  StoreU32(&defaults[34], 100);
  StoreU32(&defaults[38], 50);
  defaults[42] = 1;
  StoreU32(&defaults[43], 60);
  EXPECT_EQ(Ask(GET_SETTINGS), Bin(defaults));
}

TEST_F(SettingsSystemRequestsTest, ReplacedRecordGetsTheClientSettingCopy) {
  // The list is compared whole and in order: the SMART switch first, then the driver options, and
  // no other driver call.
  EXPECT_EQ(w.CallsDuring(
                [&] { EXPECT_EQ(Ask(test::RawRequest(SET_SETTINGS, ClientRecord())), Text("")); }),
            (std::vector<std::string>{"SetSmartEnabled on", "SetDriverOptions"}));
  Bytes expected = ClientRecord();
  // The client sent 80 here, but the record keeps 50; its other bytes come back as sent.
  StoreU32(&expected[38], 50);
  EXPECT_EQ(Ask(GET_SETTINGS), Bin(expected));
  EXPECT_EQ(StoredFile(), expected);
}

TEST_F(SettingsSystemRequestsTest, ShortRecordsAndTheMissingBytes) {
  Bytes record = ClientRecord();
  // 95 bytes is one below kMinSettingsRequestSize; the next request sits exactly on the limit.
  EXPECT_EQ(Ask(test::RawRequest(SET_SETTINGS, Bytes(record.begin(), record.begin() + 95))), Ip());
  EXPECT_EQ(Ask(test::RawRequest(SET_SETTINGS, Bytes(record.begin(), record.begin() + 96))),
            Text(""));
  Bytes expected = record;
  StoreU32(&expected[38], 50);
  // Bytes 96 to 99 were 0x11 in the full record but were cut from the request, so they read back
  // as zero.
  std::fill(expected.begin() + 96, expected.end(), 0);
  EXPECT_EQ(Ask(GET_SETTINGS), Bin(expected));
}

TEST_F(SettingsSystemRequestsTest, FailedSaveKeepsTheNewRecordAndSkipsTheDriver) {
  // A directory at the file's path makes the save fail even for root, whom permissions would not
  // stop. The file written by the world's setup has to go first.
  std::filesystem::remove(w.paths.Map(path::kOptionsFile));
  std::filesystem::create_directories(w.paths.Map(path::kOptionsFile));
  EXPECT_TRUE(w.CallsDuring([&] {
                 EXPECT_EQ(Ask(test::RawRequest(SET_SETTINGS, ClientRecord())), Fail());
               }).empty());
  EXPECT_EQ(w.settings.Current().pollInterval, 10);
  // The reset fails to save in the same way, yet the interval in memory still goes from 10 back to
  // 5.
  EXPECT_EQ(Ask(RESET_SETTINGS), Fail());
  EXPECT_EQ(w.settings.Current().pollInterval, 5);
}

TEST_F(SettingsSystemRequestsTest, ResetRestoresTheDefaults) {
  ASSERT_EQ(Ask(test::RawRequest(SET_SETTINGS, ClientRecord())), Text(""));
  // Kept so that the last check can show the replaced record differed from the defaults; otherwise
  // a SET_SETTINGS that changed nothing would pass.
  const test::Answer before = Ask(GET_SETTINGS);
  EXPECT_EQ(Ask(RESET_SETTINGS), Text(""));
  OptionsRecord defaults;
  SetDefaultSettings(defaults);
  EXPECT_EQ(w.settings.Current(), defaults);
  EXPECT_NE(Ask(GET_SETTINGS), before);
}

TEST_F(SettingsSystemRequestsTest, SystemTexts) {
  const test::Answer os = Ask(GET_OS_NAME);
  EXPECT_EQ(os, Text("Linux"));
  // Five letters and the terminating NUL, which counts as reply data.
  EXPECT_EQ(os.data.size(), 6u);
  EXPECT_EQ(Ask(GET_DAEMON_VERSION), Text("7.24-26"));
}

}  // namespace
}  // namespace orvik
