// The one report for running out of memory while building the database:
// whoever asked for the record or link logs it under its own module name
// and then ends the process (status 1; a backend's logical-drive records
// use the status its driver generation prescribes).
#pragma once

#include "log/message_log.h"

namespace orvik {

inline constexpr const char* kAllocationFailureText = "Error.Cannot allocate memory space";
// Module name of the link operations and the database build.
inline constexpr const char* kCreateDatabaseModule = "CreateDatabase";
inline constexpr int kAllocationFailureExitStatus = 1;

void LogAllocationFailure(MessageLog& log, const char* module, int line);

}  // namespace orvik
