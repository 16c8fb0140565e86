/*
 * Formats messages and delivers them to the system log, a dated log file, terminals and a debug
 * trace. Printf-style calls are turned into finished text first, which is then passed on as data
 * and not as a format. A log line goes to the system log before the file is tried, so a refused
 * file costs only its own copy. Trace mode and mask are atomics read without a lock, while the
 * trace stream is opened, written and closed under traceMu_.
 */
#include "log/message_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/regular_file.h"

namespace orvik {
namespace {

// One byte is for the terminating NUL, so logged and broadcast texts keep at most 1023 characters.
// Trace text is not cut.
constexpr size_t kTextBuffer = 1024;

std::string FormatV(const char* format, va_list ap) {
  char buf[kTextBuffer];
  // The result is the length the whole text needs, not what was stored: 3000 characters give 3000
  // with 1023 in the buffer. Hence the comparison before the string is built.
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  if (n < 0) return {};
  // Longer texts are cut at the buffer, as the fixed buffer would.
  return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop too, which would otherwise spin. The remaining bytes are dropped
    // and the caller is not told.
    if (w <= 0) return;
    p += w;
    left -= size_t(w);
  }
}

}  // namespace

const char* SeverityLabel(int severity) {
  if (severity == SEVERITY_ERROR) return "ERROR";
  if (severity == SEVERITY_INFO) return "INFO";
  return "WARNING";
}

const char* ProductWord(int32_t controllerType) {
  return controllerType == kControllerTypeVorcsb6 ? "VORCSB6" : "Quorbyte";
}

MessageLog::MessageLog(Env& env) : env_(env) {}

MessageLog::~MessageLog() { CloseTraceFile(); }

std::tm MessageLog::LocalNow() const {
  time_t now = time_t(env_.clock().WallSeconds());
  std::tm t{};
  // Fills a struct of the caller's own, so threads logging at once do not share the static buffer
  // of localtime.
  localtime_r(&now, &t);
  return t;
}

std::string MessageLog::FormatHeader(const std::tm& t, int32_t controllerType) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %2.2d:%2.2d:%2.2d %s Orvik", t.tm_mon + 1,
                t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                ProductWord(controllerType));
  return buf;
}

std::string MessageLog::FormatTraceLine(const std::tm& t, const std::string& text) {
  char buf[64];
  // The time is not zero-padded here, unlike in the header: 18:02:03 becomes 18:2:3.
  std::snprintf(buf, sizeof buf, "%d:%d:%d orvikd %2.2d.%2.2d-%2.2d: ", t.tm_hour, t.tm_min,
                t.tm_sec, kProgramMajor, kProgramMinor, kProgramBuild);
  return buf + text;
}

int MessageLog::LogMessage(const char* module, int line, int severity, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatV(format, ap);
  va_end(ap);
  return LogText(module, line, severity, text);
}

int MessageLog::LogText(const char* module, int line, int severity, const std::string& text) {
  return LogText(module, line, severity, text, LogFields{});
}

int MessageLog::LogText(const char* /*module*/, int /*line*/, int severity,
                        const std::string& rawText, const LogFields& fields) {
  std::string text = rawText.size() < kTextBuffer ? rawText : rawText.substr(0, kTextBuffer - 1);
  std::string header = FormatHeader(LocalNow(), controllerType_.load());
  env_.system().SyslogWithFields(severity, text, fields);
  std::string lineText = header + " (" + SeverityLabel(severity) + ") : " + text + "\n";
  // Opened and closed per line, so rotation needs no signal. Never through
  // a planted link, and never blocking on a FIFO put in the file's place.
  const std::string path = env_.Map(path::kLogFile);
  RegularFileOpen file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644, true);
  if (file.ok()) {
    WriteAll(file.fd, lineText);
    ::close(file.fd);
    // A successful open rearms the notice below. While refusals last, exchange lets just the first
    // one through, and a missing path (ENOENT) is not reported.
    logFileRefused_.store(false);
  } else if (file.error != ENOENT && !logFileRefused_.exchange(true)) {
    // Said once per refusal, in the system log only: the file lost the line.
    env_.system().Syslog(SEVERITY_ERROR, "Log file " + path + " refused: " + file.reason);
  }
  // Leaves out the label, punctuation and newline, and is the same whether or not the file took
  // the line.
  return int(header.size() + text.size());
}

int MessageLog::WallMessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatV(format, ap);
  va_end(ap);
  env_.system().Wall(text);
  return int(text.size());
}

void MessageLog::SetTrace(int mode, uint32_t mask) {
  // Filled under traceMu_ but logged after its release, so tracing threads do not wait for that
  // logging.
  std::string refused;
  {
    std::lock_guard<std::mutex> l(traceMu_);
    traceMode_.store(mode);
    traceMask_.store(mask);
    // A trace that is already open is kept, and switching to mode 0 or 1 does not close it; a new
    // file needs CloseTraceFile first.
    if ((mode == 2 || mode == 3) && traceFile_ == nullptr) {
      // Each run starts a new trace: a fresh file renamed over the old one,
      // never the old one truncated (nor a planted link followed).
      const std::string path = env_.Map(path::kTraceFile);
      // The temporary name is in the same directory, so the rename stays within one filesystem and
      // swaps the entry in one step.
      std::string temp = path + ".XXXXXX";
      int fd = ::mkostemp(temp.data(), O_CLOEXEC);
      // mkostemp creates the file readable by its owner alone, so the mode is widened before the
      // file appears under its final name.
      if (fd >= 0 && ::fchmod(fd, 0644) == 0 && ::rename(temp.c_str(), path.c_str()) == 0) {
        traceFile_ = ::fdopen(fd, "w");
        // On success the stream owns the descriptor and fclose closes it; on failure it is still
        // ours to close.
        if (!traceFile_) ::close(fd);
      } else {
        // The error text is taken before unlink and close, which could change errno.
        refused = "Trace file " + path + " refused: " + std::strerror(errno);
        if (fd >= 0) {
          ::unlink(temp.c_str());
          ::close(fd);
        }
      }
    }
  }
  if (!refused.empty()) LogText("Orvik", __LINE__, SEVERITY_WARNING, refused);
}

void MessageLog::CloseTraceFile() {
  std::lock_guard<std::mutex> l(traceMu_);
  if (traceFile_) std::fclose(traceFile_);
  traceFile_ = nullptr;
}

void MessageLog::TraceMessage(uint32_t traceClass, const std::string& text) {
  int mode = traceMode_.load();
  // Classes are compared as bits, not as levels: mask 2 passes errors (2) and requests (3), but
  // not entries (4).
  if (mode == 0 || (traceClass & traceMask_.load()) == 0) return;
  std::string line = FormatTraceLine(LocalNow(), text);
  std::lock_guard<std::mutex> l(traceMu_);
  if (mode == 1 || mode == 3) {
    WriteAll(1, line);
  }
  // The mode was read before the lock was taken, and the file may have been refused or closed, so
  // the stream is checked here.
  if ((mode == 2 || mode == 3) && traceFile_) {
    std::fputs(line.c_str(), traceFile_);
    // Hands the line to the kernel at once, so it is not lost in the buffer if the process dies.
    std::fflush(traceFile_);
  }
}

}  // namespace orvik
