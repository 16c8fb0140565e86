// The daemon's whole contact with the operating system that a test must be
// able to redirect: paths, the driver's devices, programs and the system log.
#pragma once

#include <memory>
#include <string>

#include "platform/driver_device.h"
#include "platform/paths.h"
#include "platform/system_services.h"

namespace orvik {

struct EnvSettings {
  EnvSettings() = default;
  EnvSettings(std::string root, std::string driver, std::string wall, std::string syslog,
              std::string journal = "")
      : root(std::move(root)),
        driver(std::move(driver)),
        wall(std::move(wall)),
        syslog(std::move(syslog)),
        journal(std::move(journal)) {}
  std::string root;     // ORVIK_ROOT
  std::string driver;   // ORVIK_DRIVER: "" (kernel) or "unix:PATH"
  std::string wall;     // ORVIK_WALL: "" or "file:PATH"
  std::string syslog;   // ORVIK_SYSLOG: "" or "file:PATH"
  std::string journal;  // ORVIK_JOURNAL: "" or "unix:PATH" (a test's journal socket)
  static EnvSettings FromEnvironment();
};

class Env {
 public:
  explicit Env(const EnvSettings& settings);
  Env(Paths paths, std::unique_ptr<DriverDevice> driver, std::unique_ptr<SystemServices> system)
      : paths_(std::move(paths)), driver_(std::move(driver)), system_(std::move(system)) {}

  const Paths& paths() const { return paths_; }
  std::string Map(std::string_view absolutePath) const { return paths_.Map(absolutePath); }
  DriverDevice& driver() { return *driver_; }
  SystemServices& system() { return *system_; }

 private:
  Paths paths_;
  std::unique_ptr<DriverDevice> driver_;
  std::unique_ptr<SystemServices> system_;
};

}  // namespace orvik
