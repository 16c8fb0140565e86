#include <cstdio>
#include <cstdlib>

#include "core/startup.h"

int main(int argc, char** argv) {
  int status = orvik::OrvikdMain(argc, argv);
  std::fflush(nullptr);
  // Worker threads may still hold the driver; leave without running
  // destructors under them.
  std::_Exit(status);
}
