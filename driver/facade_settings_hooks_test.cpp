// The settings file wired to the MP133 driver through the facade.
#include "driver/facade_settings_hooks.h"

#include <gtest/gtest.h>

#include "driver/mp133/testing/mp133_test_bed.h"
#include "settings/settings_store.h"

namespace orvik {
namespace {

using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::StatusFields;

// Runs a real SettingsStore and FacadeSettingsHooks against a fake device that serves one
// two-drive logical drive, so each test can inspect the requests that reach the driver.
class SettingsThroughTheDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EntryFields e;
    e.raidCode = 1;
    e.drivesPerSpan = 2;
    e.spanCount = 1;
    e.spans = {{0, 1}};
    DriveFields a, b;
    b.position = 1;
    StatusFields s;
    s.presence = 0x03;
    bed_.ServeInstallation({e}, {a, b}, s);
    bed_.device_->OnPayload(3, {});
    bed_.device_->OnPayload(22, Bytes(520, 0), 8);
    ASSERT_TRUE(bed_.Detect());
    ASSERT_EQ(bed_.Build(), 0);
    // Detection and build send requests of their own; dropping them here leaves the tests only
    // what the settings code sends.
    bed_.device_->ClearSent();
  }

  // Declaration order matters: hooks_ and store_ are built from parts of bed_, so it must be
  // constructed first and destroyed last.
  Mp133TestBed bed_;
  FacadeSettingsHooks hooks_{*bed_.facade_, bed_.activityLog_.get()};
  SettingsStore store_{bed_.env_->paths(), *bed_.log_, bed_.flags_, hooks_};
};

TEST_F(SettingsThroughTheDriverTest, LoadPassesTheDefaultsToTheDriver) {
  ASSERT_EQ(store_.LoadSettings(), 0);
  std::vector<test::SentRequest> sent = bed_.device_->sent();
  const test::SentRequest* options = nullptr;
  // Without a break the last match wins, so the newest options request is the one compared.
  for (const test::SentRequest& r : sent)
    if (r.code == 3) options = &r;
  ASSERT_NE(options, nullptr);
  // pollInterval, errorThreshold, fail, 0 for autoRebuild, reserved, stop,
  // correct, controllerSettingCopy.
  const uint32_t words[8] = {5, 32, 0, 0, 0, 0, 0, 50};
  // Word i sits at byte 4 * i: i = 1 reads offset 4 and expects 32.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(LoadU32(options->payload.data() + 4 * i), words[i]) << i;
  EXPECT_TRUE(bed_.flags_.configRefreshed);  // autoRebuild 1 asks for the check
}

TEST_F(SettingsThroughTheDriverTest, EverySaveSwitchesSmartAndMarksTheConfigurationChanged) {
  OptionsRecord r;
  SetDefaultSettings(r);
  // The second round saves the same record, showing that the effects don't depend on a value
  // having changed.
  for (int i = 0; i < 2; ++i) {
    bed_.flags_.configChanged = false;
    bed_.device_->ClearSent();
    ASSERT_EQ(store_.SaveSettings(r, nullptr), 0);
    EXPECT_TRUE(bed_.flags_.configChanged);
    EXPECT_GE(bed_.device_->CountSent(22), 2u);
  }
}

TEST_F(SettingsThroughTheDriverTest, SyncTakesTheTwoFieldsFromTheSettingsBlock) {
  Bytes reply(1032, 0);
  // The reply is 1032 bytes, its own length first; the settings block starts at offset 8.
  StoreU32(&reply[0], 1032);
  reply[8 + 1] = 77;    // byte 1 of the block
  reply[8 + 3] = 0x40;  // bit 6 of byte 3
  bed_.device_->OnPayload(126, reply);
  ASSERT_EQ(store_.SyncSettingsWithController(), 0);
  EXPECT_EQ(store_.Current().controllerSettingCopy, 77);
  EXPECT_EQ(store_.Current().correctMismatches, 1);
  bed_.device_->Fail(126);
  EXPECT_EQ(store_.SyncSettingsWithController(), -1);
}

}  // namespace
}  // namespace orvik
