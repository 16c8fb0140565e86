/*
 * Runs a MessageLog under a temporary root, with the system log and broadcasts redirected to files
 * there, and compares what each channel received. A manual clock and a forced UTC zone fix the
 * time, so expected headers and trace prefixes can be written as constants. The failure cases put
 * a missing directory or a FIFO where the files belong and check that the message still reaches
 * the system log.
 */
#include "log/message_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

class MessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r is not required to reread TZ, so the new zone is applied explicitly.
    tzset();
  }
  std::string LogFile() { return test::ReadFile(root / "var/log/Orvik.log"); }
  std::string Syslog() { return test::ReadFile(root / "syslog"); }

  // The order of these members matters: env is built from root's paths and the clock, and log
  // keeps a reference to env. Each is therefore built after what it uses and destroyed before it.
  test::TempRoot root;
  test::ManualClock clock{1781805723};  // 2026-06-18 18:02:03 UTC
  Env env{EnvSettings{root.path(), "", "file:" + (root / "wall"), "file:" + (root / "syslog")},
          clock};
  MessageLog log{env};
};

TEST_F(MessageLogTest, LineHasDatedHeaderProductAndLabel) {
  const std::pair<int, const char*> labels[] = {{SEVERITY_ERROR, "ERROR"},
                                                {SEVERITY_INFO, "INFO"},
                                                {SEVERITY_WARNING, "WARNING"},
                                                {0, "WARNING"},
                                                {5, "WARNING"},
                                                {7, "WARNING"}};
  std::string expected;
  for (auto [severity, label] : labels) {
    int n = log.LogMessage("Orvik", 1, severity, "text %d", severity);
    expected += std::string("06/18/2026 18:02:03 Quorbyte Orvik (") + label + ") : text " +
                std::to_string(severity) + "\n";
    // The 6 is "text " plus one digit; label, punctuation and newline do not count towards the
    // result.
    EXPECT_EQ(n, int(std::string("06/18/2026 18:02:03 Quorbyte Orvik").size() + 6));
  }
  EXPECT_EQ(LogFile(), expected);
  log.SetControllerType(15);
  log.LogMessage("Orvik", 1, SEVERITY_INFO, "x");
  EXPECT_NE(LogFile().find("06/18/2026 18:02:03 VORCSB6 Orvik (INFO) : x\n"), std::string::npos);
}

TEST_F(MessageLogTest, SystemLogGetsTextAsDataWithSeverity) {
  // The percent sequences come in through an argument, so they would be expanded only if the
  // finished text were used as a format again.
  log.LogMessage("PollDriver", 7, SEVERITY_ERROR, "%s", "drive 100%s %d% name");
  EXPECT_EQ(Syslog(), "3 drive 100%s %d% name\n");
}

TEST_F(MessageLogTest, LongTextIsCutAtBuffer) {
  log.LogMessage("Orvik", 1, SEVERITY_INFO, "%s", std::string(3000, 'a').c_str());
  // The 1024-byte buffer less its NUL leaves 1023 characters; the leading 6 is the severity.
  EXPECT_EQ(Syslog(), "6 " + std::string(1023, 'a') + "\n");
}

TEST_F(MessageLogTest, MissingLogDirectoryLosesOnlyTheFileLine) {
  test::TempRoot bare;
  Env other{EnvSettings{bare.path() + "/nowhere", "", "", "file:" + (bare / "syslog")}};
  MessageLog l(other);
  l.LogMessage("Orvik", 1, SEVERITY_INFO, "kept");
  // The exact match also shows that a missing directory draws no refusal notice.
  EXPECT_EQ(test::ReadFile(bare / "syslog"), "6 kept\n");
}

TEST_F(MessageLogTest, WallGetsTextWithoutShell) {
  // The shell syntax in the drive name must arrive unchanged; a shell on the way would have
  // expanded it.
  log.WallMessage("Physical drive '%s' status : %s", "$(touch x); `id`", "Failed");
  EXPECT_EQ(test::ReadFile(root / "wall"), "Physical drive '$(touch x); `id`' status : Failed\n");
}

TEST_F(MessageLogTest, TraceFollowsModeAndClassMask) {
  struct Case {
    int mode;
    uint32_t mask;
    std::string expected;
  };
  // The classes are 2, 3 and 4, matched by shared bits: mask 1 meets only requests, mask 3 meets
  // errors and requests, and mode 0 silences even mask 7.
  const Case cases[] = {
      {1, 4, "entry\n"},
      {1, 1, "request\n"},
      {1, 3, "error\nrequest\n"},
      {0, 7, ""},
  };
  for (const auto& c : cases) {
    log.SetTrace(c.mode, c.mask);
    testing::internal::CaptureStdout();
    log.TraceMessage(TRACE_ERRORS, "error\n");
    log.TraceMessage(TRACE_REQUESTS, "request\n");
    log.TraceMessage(TRACE_ENTRY, "entry\n");
    std::string out = testing::internal::GetCapturedStdout();
    // Removes the prefix only in its exact form, with the time unpadded; any other form stays in
    // the text and fails the comparison.
    std::string stripped = std::regex_replace(out, std::regex("18:2:3 orvikd 07\\.24-26: "), "");
    EXPECT_EQ(stripped, c.expected) << c.mode << "/" << c.mask << ": " << out;
  }
}

TEST_F(MessageLogTest, TraceFileModesWriteTheFile) {
  log.SetTrace(2, 3);
  testing::internal::CaptureStdout();
  log.TraceMessage(TRACE_ERRORS, "Driver is not loaded\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  log.CloseTraceFile();
  EXPECT_EQ(test::ReadFile(root / "var/log/orvik_messages"),
            "18:2:3 orvikd 07.24-26: Driver is not loaded\n");
}

TEST_F(MessageLogTest, FifoInPlaceOfTheLogOrTraceFileNeverBlocks) {
  const std::string logPath = root / "var/log/Orvik.log";
  const std::string tracePath = root / "var/log/orvik_messages";
  ASSERT_EQ(::mkfifo(logPath.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(tracePath.c_str(), 0644), 0);
  // The trace file is put in place by a rename, which replaces the FIFO's entry without opening
  // it.
  log.SetTrace(2, 3);  // would wait for a reader of the FIFO
  log.TraceMessage(2, "kept\n");
  log.LogMessage("Orvik", 1, SEVERITY_INFO, "first");
  // Meets the same refusal as the first message, so it must reach the system log without a second
  // notice.
  log.LogMessage("Orvik", 1, SEVERITY_INFO, "second");
  std::string syslog = Syslog();
  // A new trace replaces whatever stood at its path.
  log.CloseTraceFile();
  // Compares the last five characters, which leaves the time and version prefix aside.
  EXPECT_EQ(test::ReadFile(tracePath).substr(test::ReadFile(tracePath).size() - 5), "kept\n");
  const std::string refusal = "3 Log file " + logPath + " refused: not a regular file\n";
  size_t at = syslog.find(refusal);
  ASSERT_NE(at, std::string::npos) << syslog;
  EXPECT_EQ(syslog.find(refusal, at + 1), std::string::npos) << "said once";
  EXPECT_NE(syslog.find("6 second\n"), std::string::npos);
}

}  // namespace
}  // namespace orvik
