/*
 * Reads the daemon's settings from environment variables and builds from them a driver device
 * behind a deadline and the system services.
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

Env::Env(const EnvSettings& s, const TimeSource& clock) : paths_(s.root), clock_(&clock) {
  std::unique_ptr<DriverDevice> device;
  // "unix:/tmp/sim" gives the socket path "/tmp/sim"; a value without the prefix, empty or not,
  // selects the kernel device.
  if (s.driver.rfind("unix:", 0) == 0)
    device = MakeSimLinkDriverDevice(s.driver.substr(5), s.driverDeadline);
  else
    device = MakeKernelDriverDevice(paths_);
  driver_ = std::make_unique<DeadlineDriverDevice>(std::move(device), s.driverDeadline);
  system_ = MakeSystemServices(s.wall, s.syslog, s.journal);
}

}  // namespace orvik
