// The daemon's three report channels: the dated message log (file and
// system log), terminal broadcasts and the debug trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "platform/env.h"

namespace orvik {

inline constexpr int SEVERITY_ERROR = 3;
inline constexpr int SEVERITY_WARNING = 4;
inline constexpr int SEVERITY_INFO = 6;

// Trace classes.
inline constexpr uint32_t TRACE_ERRORS = 2;
inline constexpr uint32_t TRACE_REQUESTS = 3;
inline constexpr uint32_t TRACE_ENTRY = 4;

inline constexpr int kProgramMajor = 7;
inline constexpr int kProgramMinor = 24;
inline constexpr int kProgramBuild = 26;

// Controller type of the product variant shown as VORCSB6.
inline constexpr int32_t kControllerTypeVorcsb6 = 15;

const char* SeverityLabel(int severity);
// "Quorbyte" or "VORCSB6", the product word of headers and start/stop texts.
const char* ProductWord(int32_t controllerType);

class MessageLog {
 public:
  explicit MessageLog(Env& env);
  ~MessageLog();

  // Returns header length plus text length. `module` and `line` name the
  // call site and are written nowhere.
  int LogMessage(const char* module, int line, int severity, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  int LogText(const char* module, int line, int severity, const std::string& text);
  // The same line; a journal entry also carries `fields` (MESSAGE_ID, ...).
  int LogText(const char* module, int line, int severity, const std::string& text,
              const LogFields& fields);
  int WallMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void TraceMessage(uint32_t traceClass, const std::string& text);

  // Trace settings: mode 0 none, 1 stdout, 2 trace file, 3 both.
  void SetTrace(int mode, uint32_t mask);
  int traceMode() const { return traceMode_.load(); }
  uint32_t traceMask() const { return traceMask_.load(); }
  void CloseTraceFile();

  void SetControllerType(int32_t t) { controllerType_.store(t); }
  int32_t controllerType() const { return controllerType_.load(); }

  static std::string FormatHeader(const std::tm& t, int32_t controllerType);
  static std::string FormatTraceLine(const std::tm& t, const std::string& text);

 private:
  std::tm LocalNow() const;

  Env& env_;
  std::atomic<int> traceMode_{0};
  std::atomic<uint32_t> traceMask_{3};
  std::atomic<int32_t> controllerType_{0};
  std::atomic<bool> logFileRefused_{false};
  std::mutex traceMu_;
  FILE* traceFile_ = nullptr;
};

}  // namespace orvik
