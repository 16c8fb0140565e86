/*
 * Turns a start or stop that the driver did not take into one warning, with the operation, the
 * logical drive and the reason in its text.
 */
#include "driver/shared/operation_refusals.h"

#include "driver/shared/driver_link.h"

namespace orvik {

void ReportOperationNotStarted(MessageLog& log, const char* module, const std::string& name,
                               const char* word, int error) {
  // Error 0 is no failed call, so it gets its own wording instead of an errno text.
  const std::string reason =
      error != 0 ? DriverErrorText(error) : std::string("the driver did not take the first step");
  log.LogMessage(module, __LINE__, SEVERITY_WARNING, "%s did not start on %s: %s", word,
                 name.c_str(), reason.c_str());
}

int ReportOperationNotStopped(MessageLog& log, const char* module, const std::string& name,
                              const char* word, int error) {
  // Here error 0 has no wording of its own.
  const std::string reason = DriverErrorText(error);
  log.LogMessage(module, __LINE__, SEVERITY_WARNING,
                 "%s was not stopped on %s: the driver did not take the stop: %s", word,
                 name.c_str(), reason.c_str());
  return -1;
}

}  // namespace orvik
