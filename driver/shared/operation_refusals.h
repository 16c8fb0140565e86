// What the MP and MP133 backends say when the driver refuses to start or
// stop a rebuild or consistency check, under the backend's module.
#pragma once

#include <string>

#include "log/message_log.h"

namespace orvik {

// `word` names the operation ("Rebuilding", "Check Consistency"), `name` the
// logical drive; `error` 0 means the driver took no first step.
void ReportOperationNotStarted(MessageLog& log, const char* module, const std::string& name,
                               const char* word, int error);

// -1, for the stop's caller to return.
int ReportOperationNotStopped(MessageLog& log, const char* module, const std::string& name,
                              const char* word, int error);

}  // namespace orvik
