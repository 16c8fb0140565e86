#include "core/pid_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik {

int ReadPidFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return -1;
  char line[80] = {0};
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  return std::atoi(line);
}

bool WritePidFile(const std::string& path, int pid) {
  FILE* f = std::fopen(path.c_str(), "we");
  if (!f) return false;
  std::fprintf(f, "%d\n", pid);
  return std::fclose(f) == 0;
}

void RemovePidFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace orvik
