/*
 * Delivers log entries to syslog(3), a journal or a file, and broadcasts to a file or the wall
 * program. File targets are fixed at construction and replace syslog(3) or wall. Programs run
 * through RunWithInput, which blocks until the child has ended. OpenSyslog belongs before the
 * first entry, because the journal gets its ident with each one.
 */
#include "platform/system_services.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/child_process.h"

extern char** environ;

namespace orvik {

int RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) return -1;
  ChildLaunch launch;
  launch.program = argv[0];
  launch.args.assign(argv.begin() + 1, argv.end());
  // The child gets the whole environment of this process; environ itself can be null after
  // clearenv.
  for (char** e = environ; e && *e; ++e) launch.env.emplace_back(*e);
  launch.input = input;
  launch.searchPath = true;
  const StartedChild child = SpawnChild(launch);
  if (!child.ok()) return -1;
  int status = 0;
  // A signal can interrupt the wait; returning on EINTR would leave the child unreaped.
  while (::waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Exit status 3 gives 3; a child killed by a signal gives -1, just like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The lock keeps lines from different threads whole even when one takes several writes. A file
// that can't be opened drops the line without a report.
void AppendLine(std::mutex& mu, const std::string& path, const std::string& line) {
  std::lock_guard<std::mutex> l(mu);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  // write may take part of the line: if 10 of 30 bytes go out, the next turn sends the other 20.
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= size_t(w);
  }
  ::close(fd);
}

// "file:/tmp/x" gives "/tmp/x"; text without the prefix gives an empty string, which selects the
// real service.
std::string FileTarget(const std::string& target) {
  return target.rfind("file:", 0) == 0 ? target.substr(5) : std::string();
}

class RealSystemServices final : public SystemServices {
 public:
  RealSystemServices(std::string wallFile, std::string syslogFile, std::string journalTarget)
      : wallFile_(std::move(wallFile)), syslogFile_(std::move(syslogFile)) {
    // A syslog file without a test journal: tests that expect no journal.
    if (!journalTarget.empty() || syslogFile_.empty()) journal_ = MakeJournal(journalTarget);
  }

  void OpenSyslog(const std::string& ident) override {
    ident_ = ident;  // openlog keeps the pointer
    if (!syslogFile_.empty() || journal_) return;
    ::openlog(ident_.c_str(), 0, LOG_USER);
  }

  void Syslog(int priority, const std::string& text) override {
    SyslogWithFields(priority, text, {});
  }

  void SyslogWithFields(int priority, const std::string& text, const LogFields& fields) override {
    if (!syslogFile_.empty())
      AppendLine(mu_, syslogFile_, std::to_string(priority) + " " + text + "\n");
    if (journal_) {
      journal_->Send(priority, ident_, text, fields);
    } else if (syslogFile_.empty()) {
      ::syslog(priority, "%s", text.c_str());
    }
  }

  void JournalOnly(int priority, const std::string& text, const LogFields& fields) override {
    if (journal_) journal_->Send(priority, ident_, text, fields);
  }

  void Wall(const std::string& text) override {
    if (!wallFile_.empty()) {
      AppendLine(mu_, wallFile_, text + "\n");
      return;
    }
    // The text goes in on standard input, so a leading dash can't be read as an option.
    RunWithInput({"wall"}, text + "\n");
  }

  int RunProgram(const std::vector<std::string>& argv) override { return RunWithInput(argv, ""); }

 private:
  std::string wallFile_;
  std::string syslogFile_;
  std::string ident_ = "orvikd";
  std::unique_ptr<Journal> journal_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<SystemServices> MakeSystemServices(const std::string& wallTarget,
                                                   const std::string& syslogTarget,
                                                   const std::string& journalTarget) {
  return std::make_unique<RealSystemServices>(FileTarget(wallTarget), FileTarget(syslogTarget),
                                              journalTarget);
}

}  // namespace orvik
