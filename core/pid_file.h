// The pid file: one line, the daemon's process id in decimal.
#pragma once

#include <string>

namespace orvik {

// -1 when the file cannot be opened; 0 for text that is no number.
int ReadPidFile(const std::string& path);
bool WritePidFile(const std::string& path, int pid);
void RemovePidFile(const std::string& path);

}  // namespace orvik
