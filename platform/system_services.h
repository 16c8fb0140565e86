// Programs the daemon starts and the system log, behind one seam so tests
// can capture broadcasts and log entries in files.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvik {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual void OpenSyslog(const std::string& ident) = 0;
  // The text is data, never a format.
  virtual void Syslog(int priority, const std::string& text) = 0;
  // Sends the text to every logged-in terminal and waits for the broadcast
  // to finish. No shell sees the text.
  virtual void Wall(const std::string& text) = 0;
  // Runs argv[0] (searched in PATH) with the arguments, standard input and
  // output on /dev/null, no shell; returns its exit status or -1.
  virtual int RunProgram(const std::vector<std::string>& argv) = 0;
};

// wallTarget / syslogTarget: "" for the real thing, or "file:PATH".
std::unique_ptr<SystemServices> MakeSystemServices(const std::string& wallTarget,
                                                   const std::string& syslogTarget);

// Runs argv without a shell, feeding `input` on standard input; output goes
// to /dev/null. Returns the exit status, or -1 when it could not run.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input);

}  // namespace orvik
