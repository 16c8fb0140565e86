/*
 * Turns environment variables into the settings from which Env builds its paths, its driver device
 * and its system services.
 */
#include "platform/env.h"

#include <cstdlib>

namespace orvik {
namespace {
std::string Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

EnvSettings EnvSettings::FromEnvironment() {
  return {Get("ORVIK_ROOT"), Get("ORVIK_DRIVER"), Get("ORVIK_WALL"), Get("ORVIK_SYSLOG"),
          Get("ORVIK_JOURNAL")};
}

Env::Env(const EnvSettings& s) : paths_(s.root) {
  // rfind limited to position 0 is a prefix test; "unix:/tmp/s" leaves "/tmp/s" as the socket
  // path.
  if (s.driver.rfind("unix:", 0) == 0)
    driver_ = MakeSimLinkDriverDevice(s.driver.substr(5));
  else
    driver_ = MakeKernelDriverDevice(paths_);
  system_ = MakeSystemServices(s.wall, s.syslog, s.journal);
}

}  // namespace orvik
