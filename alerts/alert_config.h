// /etc/orvik/orvikd.conf: where alerts go. "Name=value" lines, '#' or ';'
// comments; a missing file means no hook, no mail. A bad line is logged as
// a WARNING naming the file, the line and the reason, and the rest is read.
#pragma once

#include <string>
#include <vector>

#include "log/message_log.h"

namespace orvik {

struct AlertConfig {
  std::vector<std::string> programs;            // AlertProgram=, absolute paths
  std::vector<std::string> mails;               // AlertMail=
  std::string sendmail = "/usr/sbin/sendmail";  // AlertSendmail=, never searched in PATH
  int timeoutSeconds = 30;                      // AlertTimeout=, 1..3600
  bool daily = false;                           // AlertDaily=yes|no
  // AlertMailSeverity=: alerts at least this severe are mailed (journal
  // priority, 4 warning); hooks get every alert.
  int mailPriority = 4;
};

struct ConfigWarning {
  int line = 0;
  std::string reason;
};

// Parses the text; every bad line adds a warning and is skipped.
AlertConfig ParseAlertConfig(const std::string& text, std::vector<ConfigWarning>* warnings);

// Reads the file (missing: defaults) and logs each warning as
// "Configuration file FILE line N: REASON".
AlertConfig LoadAlertConfig(const std::string& path, const std::string& shownName, MessageLog& log);

}  // namespace orvik
