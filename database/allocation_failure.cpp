/*
 * Logs the out-of-memory error; ending the process is left to callers.
 */
#include "database/allocation_failure.h"

namespace orvik {

void LogAllocationFailure(MessageLog& log, const char* module, int line) {
  log.LogMessage(module, line, SEVERITY_ERROR, "%s", kAllocationFailureText);
}

}  // namespace orvik
