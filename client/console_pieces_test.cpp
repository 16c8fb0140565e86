// The small pure pieces of the console: number and hex parsing, durations,
// settings assignments, label escaping and the status decoder.
#include <gtest/gtest.h>

#include "client/metrics_view.h"
#include "client/settings_fields.h"
#include "client/text_format.h"
#include "handlers/reply_blocks.h"

namespace orvik {
namespace {

TEST(ConsolePieces, ParseWordTakesDecimalAndHexInThe32BitRange) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  for (const Case& c :
       {Case{"0", true, 0}, Case{"-1", true, -1}, Case{"551", true, 551}, Case{"0x2A", true, 42},
        Case{"0xFFFFFFFF", true, -1}, Case{"4294967295", true, -1}, Case{"010", true, 10},
        Case{"4294967296", false, 0}, Case{"-2147483649", false, 0}, Case{"", false, 0},
        Case{"12x", false, 0}, Case{"0x", false, 0}}) {
    int32_t v = 0;
    EXPECT_EQ(ParseWord(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ConsolePieces, ParseDecimalTakesDecimalOnly) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  for (const Case& c : {Case{"0", true, 0}, Case{"-1", true, -1}, Case{"010", true, 10},
                        Case{"2147483647", true, INT32_MAX}, Case{"2147483648", false, 0},
                        Case{"0x0", false, 0}, Case{"+1", false, 0}, Case{"1e3", false, 0},
                        Case{"", false, 0}, Case{"-", false, 0}, Case{" 1", false, 0}}) {
    int32_t v = 7;
    EXPECT_EQ(ParseDecimal(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ConsolePieces, ParseHexWantsWholeBytes) {
  Bytes b;
  EXPECT_TRUE(ParseHex("00ff 10:Ab", b));
  EXPECT_EQ(b, (Bytes{0x00, 0xFF, 0x10, 0xAB}));
  EXPECT_TRUE(ParseHex("", b));
  EXPECT_TRUE(b.empty());
  for (const char* bad : {"abc", "0 1", "zz", "0x10"}) EXPECT_FALSE(ParseHex(bad, b)) << bad;
  EXPECT_EQ(HexBytes(Bytes{0x0A, 0xF0}), "0af0");
}

TEST(ConsolePieces, Durations) {
  EXPECT_EQ(DurationText(-1), "-");
  EXPECT_EQ(DurationText(0), "0s");
  EXPECT_EQ(DurationText(59), "59s");
  EXPECT_EQ(DurationText(80), "1m 20s");
  EXPECT_EQ(DurationText(3600 + 5 * 60 + 59), "1h 05m");
}

TEST(ConsolePieces, SettingsAssignments) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c :
       {Case{"pollInterval=1", true}, Case{"pollInterval=98", true}, Case{"pollInterval=0", false},
        Case{"pollInterval=99", false}, Case{"errorThreshold=32", true},
        Case{"errorThreshold=33", false}, Case{"autoRebuild=off", true},
        Case{"autoRebuild=2", false}, Case{"activityLogSize=0", false},
        Case{"activityLogSize=1", true}, Case{"smartCheckInterval=0", true},
        Case{"smartCheckInterval=4294967295", false}, Case{"reservedWord=-5", false},
        Case{"errorThreshold=0x10", false}, Case{"errorThreshold=010", true},
        Case{"controllerSettingCopy=50", false}, Case{"PollInterval=5", false},
        Case{"pollInterval", false}, Case{"pollInterval=", false}}) {
    OptionsRecord r;
    SetDefaultSettings(r);
    const OptionsRecord before = r;
    std::string error;
    EXPECT_EQ(ApplySetting(c.text, r, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r, before) << c.text;
      EXPECT_FALSE(error.empty());
    }
  }
  OptionsRecord r;
  SetDefaultSettings(r);
  std::string error;
  ASSERT_TRUE(ApplySetting("smartEnabled=no", r, error));
  EXPECT_EQ(r.smartEnabled, 0);
  EXPECT_EQ(EncodeOptionsRecord(r)[42], 0) << "smartEnabled is byte 42";
}

TEST(ConsolePieces, LabelValuesAreEscaped) {
  EXPECT_EQ(EscapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(EscapeLabelValue("PORT # 0"), "PORT # 0");
  EXPECT_EQ(EscapeLabelValue("QD\x01\xff\x7f"), "QD???");
}

TEST(ConsolePieces, LogicalDriveStatusDecodesTheReplyOf114) {
  // Degraded (2), consistency check (4), 37 %, 125 s left.
  const uint8_t raw[] = {0x02, 0x04, 0x25, 0x00, 0x7D, 0x00, 0x00, 0x00};
  auto s = DecodeLogicalDriveStatus(raw);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, 2u);
  EXPECT_EQ(s->operation, RunningOperation::kCheck);
  EXPECT_EQ(s->progress, 37u);
  EXPECT_EQ(s->secondsRemaining, 125);
  const uint8_t noEstimate[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodeLogicalDriveStatus(noEstimate)->secondsRemaining, -1);
  EXPECT_FALSE(DecodeLogicalDriveStatus(std::span<const uint8_t>(raw, 7)));
}

}  // namespace
}  // namespace orvik
