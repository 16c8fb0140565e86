// The configuration file's lines, the journal's datagrams and the store of
// alerted sectors.
#include <gtest/gtest.h>

#include "alerts/alert_config.h"
#include "alerts/alert_event.h"
#include "alerts/alerted_store.h"
#include "platform/env.h"
#include "platform/journal.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

// A refused line leaves its setting alone and does not stop the reading: AlertTimeout=0 is
// reported, and the 7 on the line after it takes effect.
TEST(AlertConfigTest, EveryBadLineIsNamedAndTheRestIsRead) {
  const std::string text =
      "# comment\n"                      // 1
      "AlertProgram=/usr/local/bin/a\n"  // 2
      "AlertProgram=relative/b\n"        // 3
      "AlertMail=root\n"                 // 4
      "AlertMail=a b@c\n"                // 5
      "AlertTimeout=0\n"                 // 6
      "AlertTimeout=7\n"                 // 7
      "AlertDaily=yes\n"                 // 8
      "Bogus=1\n"                        // 9
      "no equals sign here\n"            // 10
      "[section]\n"                      // 11
      "AlertSendmail=/opt/sendmail\n"    // 12
      "AlertProgram=/x/" +
      std::string(300, 'y') +
      "\n"  // 13
      "\n"
      "AlertMail=ops@example.org";  // 15, no final newline
  std::vector<ConfigWarning> warnings;
  AlertConfig c = ParseAlertConfig(text, &warnings);
  EXPECT_EQ(c.programs, std::vector<std::string>{"/usr/local/bin/a"});
  // The second address stands on the last line, which must be read although no newline ends it.
  EXPECT_EQ(c.mails, (std::vector<std::string>{"root", "ops@example.org"}));
  EXPECT_EQ(c.timeoutSeconds, 7);
  EXPECT_TRUE(c.daily);
  EXPECT_EQ(c.sendmail, "/opt/sendmail");
  std::vector<std::pair<int, std::string>> got;
  for (const ConfigWarning& w : warnings) got.emplace_back(w.line, w.reason);
  // The comparison also fixes the order of the warnings, which is that of the file.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {3, "AlertProgram needs an absolute path"},
                     {5, "AlertMail needs one mail address"},
                     {6, "AlertTimeout needs seconds from 1 to 3600"},
                     {9, "unknown name Bogus"},
                     {10, "not a Name=value line"},
                     {11, "sections are not used"},
                     {13, "line too long"},
                 }));
}

// The null warning list is part of the test: a caller that does not want the warnings may pass
// none.
TEST(AlertConfigTest, DefaultsWithoutAFile) {
  AlertConfig c = ParseAlertConfig("", nullptr);
  EXPECT_TRUE(c.programs.empty());
  EXPECT_TRUE(c.mails.empty());
  EXPECT_EQ(c.sendmail, "/usr/sbin/sendmail");
  EXPECT_EQ(c.timeoutSeconds, 30);
  EXPECT_FALSE(c.daily);
}

TEST(JournalDatagramTest, PlainAndBinaryFieldsRoundTrip) {
  LogFields fields = {{"MESSAGE", "two\nlines"}, {"PRIORITY", "3"}, {"EMPTY", ""}};
  std::string d = EncodeJournalDatagram(fields);
  EXPECT_EQ(d.substr(0, 8), "MESSAGE\n");
  // A value with a newline takes the binary form: the name, a newline, then a 64-bit little-endian
  // length and the bytes. "two\nlines" has 3 + 1 + 5 = 9 bytes, and byte 8 is the lowest one of
  // that length.
  EXPECT_EQ(uint8_t(d[8]), 9u);
  EXPECT_EQ(DecodeJournalDatagram(d), fields);
  // Only one of the eight length bytes is there; the decoder must give no fields rather than a
  // partial one.
  EXPECT_TRUE(DecodeJournalDatagram("MESSAGE\n\x09").empty());  // cut short
}

// Fields left unset here, such as the controller and the model, must be missing from both forms.
// Both comparisons are exact, so they also pin the order of the names and the time being unquoted
// in JSON.
TEST(AlertEventTest, EnvironmentAndJsonCarryTheSameFields) {
  AlertEvent e;
  e.kind = AlertKind::kRebuildAborted;
  e.drive = "2";
  e.serial = "S \"1\"";
  e.message = "Rebuild aborted";
  e.time = 1700000000;
  e.host = "h";
  EXPECT_EQ(
      AlertEnvironment(e),
      (std::vector<std::string>{"ORVIK_EVENT=RebuildAborted", "ORVIK_SEVERITY=err", "ORVIK_DRIVE=2",
                                "ORVIK_SERIAL=S \"1\"", "ORVIK_MESSAGE=Rebuild aborted",
                                "ORVIK_TIME=1700000000", "ORVIK_HOST=h"}));
  EXPECT_EQ(AlertJson(e),
            "{\"ORVIK_EVENT\":\"RebuildAborted\",\"ORVIK_SEVERITY\":\"err\",\"ORVIK_DRIVE\":\"2\","
            "\"ORVIK_SERIAL\":\"S \\\"1\\\"\",\"ORVIK_MESSAGE\":\"Rebuild aborted\","
            "\"ORVIK_TIME\":1700000000,\"ORVIK_HOST\":\"h\"}\n");
  // A text from the drive cannot add a header line to the mail.
  e.host = "h\nBcc: x";
  // The search includes the newline because the words themselves stay in the subject, as "h Bcc:
  // x"; only a line that starts with them would be a header.
  EXPECT_EQ(AlertMail({e}, "root").find("\nBcc:"), std::string::npos);
}

TEST(AlertEventTest, HookArgumentsAreEventLogicalDriveAndDrive) {
  AlertEvent e;
  e.kind = AlertKind::kDriveFailed;
  EXPECT_EQ(AlertArguments(e), std::vector<std::string>{"DriveFailed"});
  e.logicalDrive = "1";
  EXPECT_EQ(AlertArguments(e), (std::vector<std::string>{"DriveFailed", "Logical Drive#1"}));
  // The number "1" is still set, so this step shows that the disk's path is preferred to it.
  e.driveName = "controller 0 PORT # 2";
  e.logicalDriveDevice = "/dev/sdb";
  EXPECT_EQ(AlertArguments(e),
            (std::vector<std::string>{"DriveFailed", "/dev/sdb", "controller 0 PORT # 2"}));
  // With both array fields empty but a drive named, the second argument must remain as an empty
  // text.
  e.logicalDrive.clear();
  e.logicalDriveDevice.clear();
  EXPECT_EQ(AlertArguments(e),
            (std::vector<std::string>{"DriveFailed", "", "controller 0 PORT # 2"}));
}

// The expected times are in UTC, hence the time zone set first. It is set for the whole process
// and is not put back, so later tests in the same run see it too.
TEST(AlertEventTest, OneMailForAMomentNamesTheWorstAndTellsLocalTimes) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  AlertEvent failed;
  failed.kind = AlertKind::kDriveFailed;
  failed.host = "nas";
  failed.time = 1797639032;
  failed.logicalDrive = "0";
  failed.driveName = "controller 0 PORT # 2";
  failed.message = "Physical drive controller 0 PORT # 2 (serial Y2) failed";
  failed.details = "Logical Drive#0 is Degraded.";
  // The copy keeps logical drive "0", so both alerts speak of one array; their details differ to
  // show which text the mail keeps.
  AlertEvent degraded = failed;
  degraded.kind = AlertKind::kArrayDegraded;
  degraded.driveName.clear();
  degraded.message = "Logical Drive#0 is Degraded";
  degraded.details = "Logical Drive#0 is Rebuilding.";
  // The milder alert is passed first, so the subject proves that severity decides and not
  // position. The details of `failed`, the later in the list, replace "Rebuilding".
  EXPECT_EQ(AlertMail({degraded, failed}, "root"),
            "To: root\n"
            "Subject: Orvik on nas: DriveFailed on controller 0 PORT # 2 (2 alerts)\n"
            "Date: Sat, 19 Dec 2026 00:10:32 +0000\n"
            "Content-Type: text/plain; charset=UTF-8\n\n"
            "2026-12-19 00:10:32 UTC  ArrayDegraded (warning): Logical Drive#0 is Degraded\n"
            "2026-12-19 00:10:32 UTC  DriveFailed (crit): Physical drive controller 0 PORT # 2 "
            "(serial Y2) failed\n"
            "\nLogical Drive#0 is Degraded.\n");
}

// A sector is known per drive: 1000 is new for SER2 although SER1 already has it.
TEST(AlertedStoreTest, SectorsAlertedOnceAcrossRestarts) {
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog log(env);
  const std::string path = root / "var/lib/orvik/alerted";
  {
    // The store's destructor at the end of this block writes what is unsaved. Without the block,
    // the file could be read below before the writer thread has replaced it.
    AlertedStore store(path, log);
    store.Load();
    EXPECT_TRUE(store.Add("SER1", 1000));
    EXPECT_FALSE(store.Add("SER1", 1000));
    EXPECT_TRUE(store.Add("SER2", 1000));
  }
  // Sectors are written in hex: 1000 is 3e8.
  EXPECT_EQ(test::ReadFile(path), "SER1 3e8\nSER2 3e8\n");
  AlertedStore again(path, log);
  again.Load();
  EXPECT_FALSE(again.Add("SER1", 1000));
  EXPECT_TRUE(again.Add("SER1", 2000));
}

}  // namespace
}  // namespace orvik
