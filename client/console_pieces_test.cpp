// The small pure pieces of the console: number and hex parsing, durations,
// settings assignments, label escaping and the status decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/confirmation.h"
#include "client/metrics_view.h"
#include "client/settings_fields.h"
#include "client/status_view.h"
#include "client/text_format.h"
#include "client/time_left.h"
#include "database/records.h"
#include "protocol/reply_blocks.h"

namespace orvik {
namespace {

// A word is 32 bits however its sign is written, so values above INT32_MAX wrap: 4294967295 and
// 0xFFFFFFFF both give -1. One step past either end, 4294967296 and -2147483649 are refused. A
// leading zero does not mean octal: "010" is 10.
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

// Stricter than ParseWord: 2147483648 is refused instead of wrapping to a negative number, and so
// are hex, a plus sign, an exponent and a leading space.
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
    // No case expects 7, so a parse that reports success without storing a value is noticed, even
    // for "0".
    int32_t v = 7;
    EXPECT_EQ(ParseDecimal(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Spaces and colons may stand between bytes but not inside one: "00ff 10:Ab" is four bytes, while
// "0 1" is refused.
TEST(ConsolePieces, ParseHexWantsWholeBytes) {
  Bytes b;
  EXPECT_TRUE(ParseHex("00ff 10:Ab", b));
  EXPECT_EQ(b, (Bytes{0x00, 0xFF, 0x10, 0xAB}));
  // Empty text is valid and must clear the four bytes left in b by the parse before.
  EXPECT_TRUE(ParseHex("", b));
  EXPECT_TRUE(b.empty());
  for (const char* bad : {"abc", "0 1", "zz", "0x10"}) EXPECT_FALSE(ParseHex(bad, b)) << bad;
  EXPECT_EQ(HexBytes(Bytes{0x0A, 0xF0}), "0af0");
}

// At most two units are shown and the rest is cut off, not rounded: 3959 s is 1 h 5 min 59 s and
// prints as "1h 05m". A negative duration prints as a dash.
TEST(ConsolePieces, Durations) {
  EXPECT_EQ(DurationText(-1), "-");
  EXPECT_EQ(DurationText(0), "0s");
  EXPECT_EQ(DurationText(59), "59s");
  EXPECT_EQ(DurationText(80), "1m 20s");
  EXPECT_EQ(DurationText(3600 + 5 * 60 + 59), "1h 05m");
}

TEST(ConsolePieces, DriverTextsPrintOnOneLine) {
  // The backslash is doubled as well, so an escaped line break cannot be confused with a backslash
  // and an "n" in the raw text. The explicit lengths count every byte; without the 5, the string
  // would end at its NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"WD-WMC4N0123456", "WD-WMC4N0123456"},
      {"S123\r\nDRIVE 9  Online", "S123\\r\\nDRIVE 9  Online"},
      {"tab\there", "tab\\there"},
      {std::string("a\x1b[2Jb\x7f", 7), "a\\x1b[2Jb\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(EscapedText(raw), shown) << raw;
}

TEST(ConsolePieces, SettingsAssignments) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Pairs of values mark the limits: pollInterval takes 98 but not 99, errorThreshold 32 but not
  // 33. Numbers follow the decimal rule, so "010" passes and "0x10" does not, and names are
  // case-sensitive.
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
    // A refused assignment must leave the record exactly as it was, so the defaults are copied
    // before each attempt and compared afterwards.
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
  // Looks at the encoded bytes too, so moving the field within the record fails here even if the
  // struct member is right.
  EXPECT_EQ(EncodeOptionsRecord(r)[42], 0) << "smartEnabled is byte 42";
}

// Quotes, backslashes and newlines get a backslash; other control bytes and 0xFF become one "?"
// each, unlike EscapedText, which shows their hex value.
TEST(ConsolePieces, LabelValuesAreEscaped) {
  EXPECT_EQ(EscapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(EscapeLabelValue("PORT # 0"), "PORT # 0");
  EXPECT_EQ(EscapeLabelValue("QD\x01\xff\x7f"), "QD???");
}

// The outcome depends on the copies left in the drive's own mirror set. In RAID 10, drives 2 and 3
// form a pair: failing 3 with 2 already failed takes the logical drive offline, while a failed
// drive 0 belongs to the other pair and changes nothing for 3. Failing a drive that holds no good
// copy, such as a rebuild target, puts nothing at risk.
TEST(ConsolePieces, FailingADriveIsWeighedByWhatItsLogicalDriveKeeps) {
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<uint32_t> states;  // of drives 0.. in member order
    int32_t failed;
    const char* consequence;  // null: nothing at risk
  };
  const char* offline = "Logical Drive#0 will go Offline";
  const char* lastCopy = "Logical Drive#0 will lose its last redundancy";
  const Case cases[] = {
      {"optimal mirror", kKindRaid1, {0, 0}, 1, lastCopy},
      {"degraded mirror, last copy", kKindRaid1, {2, 0}, 1, offline},
      {"degraded mirror, the failed one", kKindRaid1, {2, 0}, 0, nullptr},
      {"three-way mirror", kKindRaid1, {0, 0, 0}, 2, nullptr},
      {"raid 10, partner in sync", kKindRaid10, {0, 0, 0, 0}, 3, lastCopy},
      {"raid 10, partner failed", kKindRaid10, {0, 0, 2, 0}, 3, offline},
      {"raid 10, other pair failed", kKindRaid10, {2, 0, 0, 0}, 3, lastCopy},
      {"raid 0", kKindRaid0, {0, 0}, 0, offline},
      {"rebuilding target", kKindRaid1, {0, 14}, 1, nullptr},
  };
  for (const Case& c : cases) {
    ArraySnapshot a;
    LogicalDriveView ld;
    ld.name = "Logical Drive#0";
    ld.kind = c.kind;
    // A drive's number, its index in the snapshot and its place among the members are the same
    // here, which lets c.failed index a.drives directly.
    for (size_t i = 0; i < c.states.size(); ++i) {
      DriveView d;
      d.number = int32_t(i);
      d.state = c.states[i];
      d.logicalDrive = 0;
      a.drives.push_back(d);
      ld.members.push_back(int32_t(i));
    }
    a.logicalDrives.push_back(ld);
    auto got = FailConsequence(a, a.drives[size_t(c.failed)]);
    if (!c.consequence) {
      EXPECT_FALSE(got) << c.what << ": " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.what;
      EXPECT_THAT(*got, ::testing::StartsWith(c.consequence)) << c.what;
    }
  }
}

// Numbers are stored low byte first: 0x25 at byte 2 is 37, and 7D 00 00 00 from byte 4 is 125.
// Four FF bytes there read as -1, which means no estimate.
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
  // One byte short of the full eight gives no result rather than a partly filled status.
  EXPECT_FALSE(DecodeLogicalDriveStatus(std::span<const uint8_t>(raw, 7)));
}

// An estimate counts only when progress and seconds are both above zero: 300 s at 0% is still
// unknown, as is 0 s at 40%, while 80 s at 37% prints as "1m 20s left".
TEST(StatusViewTest, TimeLeftIsUnknownUntilTheDaemonHasAnEstimate) {
  struct Case {
    RunningOperation op;
    uint32_t progress;
    int32_t seconds;
    const char* text;
    const char* json;
  } cases[] = {
      {RunningOperation::kRebuild, 0, 0, "rebuild 0%, time left unknown", "null"},
      {RunningOperation::kRebuild, 0, 300, "rebuild 0%, time left unknown", "null"},
      {RunningOperation::kCheck, 40, 0, "check 40%, time left unknown", "null"},  // taken over
      {RunningOperation::kCheck, 40, -1, "check 40%, time left unknown", "null"},
      {RunningOperation::kRebuild, 37, 80, "rebuild 37%, 1m 20s left", "80"},
      {RunningOperation::kNone, 0, 0, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogicalDriveStatus s;
    s.state = 2;
    s.operation = c.op;
    s.progress = c.progress;
    s.secondsRemaining = c.seconds;
    EXPECT_EQ(OperationText(s), c.text);
    const std::optional<int32_t> left = KnownSecondsRemaining(s);
    // With no operation the expected text is empty, so a value of 0 returned for kNone would show
    // up as "0" and fail.
    EXPECT_EQ(
        left ? std::to_string(*left) : std::string(c.op == RunningOperation::kNone ? "" : "null"),
        c.json);
  }
}

}  // namespace
}  // namespace orvik
