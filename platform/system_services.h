// Programs the daemon starts and the system log, behind one seam so tests
// can capture broadcasts and log entries in files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/journal.h"

namespace orvik {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual void OpenSyslog(const std::string& ident) = 0;
  // The text is data, never a format.
  virtual void Syslog(int priority, const std::string& text) = 0;
  // The same entry with journal fields; where the system log is no journal
  // the fields are dropped.
  virtual void SyslogWithFields(int priority, const std::string& text, const LogFields& fields) {
    (void)fields;
    Syslog(priority, text);
  }
  // An entry for the journal alone (nothing when the system log is no
  // journal): reports whose text was already logged without fields.
  virtual void JournalOnly(int priority, const std::string& text, const LogFields& fields) {
    (void)priority, (void)text, (void)fields;
  }
  // Sends the text to every logged-in terminal and waits for the broadcast
  // to finish. No shell sees the text.
  virtual void Wall(const std::string& text) = 0;
  // Runs argv[0] (searched in PATH) with the arguments, standard input and
  // output on /dev/null, no shell; returns its exit status or -1.
  virtual int RunProgram(const std::vector<std::string>& argv) = 0;
};

// wallTarget / syslogTarget: "" for the real thing, or "file:PATH".
// journalTarget: "" (the real journal when the daemon runs under systemd) or
// "unix:PATH" (a test's socket). A syslog file and a journal socket given
// together both get every entry; otherwise a journal replaces syslog(3), so
// each entry appears once.
std::unique_ptr<SystemServices> MakeSystemServices(const std::string& wallTarget,
                                                   const std::string& syslogTarget,
                                                   const std::string& journalTarget = "");

// Runs argv without a shell, feeding `input` on standard input; output goes
// to /dev/null. Returns the exit status, or -1 when it could not run.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input);

}  // namespace orvik
