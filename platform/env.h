// The daemon's whole contact with the operating system that a test must be
// able to redirect: paths, the driver's devices, programs, the system log and
// the clock.
#pragma once

#include <memory>
#include <string>

#include "platform/deadline_driver_device.h"
#include "platform/driver_device.h"
#include "platform/paths.h"
#include "platform/system_clock.h"
#include "platform/system_services.h"

namespace orvik {

// How long a driver request may go unanswered before the driver counts as
// not answering: below the console's own time-out, so that a console asking
// while the driver hangs still hears from the daemon.
inline constexpr std::chrono::milliseconds kDriverDeadline{4000};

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
  std::chrono::milliseconds driverDeadline = kDriverDeadline;
  static EnvSettings FromEnvironment();
};

class Env {
 public:
  // The clock must outlive the Env.
  explicit Env(const EnvSettings& settings, const TimeSource& clock = SystemClock());
  Env(Paths paths, std::unique_ptr<DriverDevice> driver, std::unique_ptr<SystemServices> system,
      const TimeSource& clock = SystemClock())
      : paths_(std::move(paths)),
        driver_(std::move(driver)),
        system_(std::move(system)),
        clock_(&clock) {}

  const Paths& paths() const { return paths_; }
  std::string Map(std::string_view absolutePath) const { return paths_.Map(absolutePath); }
  DriverDevice& driver() { return *driver_; }
  // The deadline in front of the driver, when there is one (there is with
  // EnvSettings).
  DeadlineDriverDevice* deadlines() { return dynamic_cast<DeadlineDriverDevice*>(driver_.get()); }
  SystemServices& system() { return *system_; }
  const TimeSource& clock() const { return *clock_; }

 private:
  Paths paths_;
  std::unique_ptr<DriverDevice> driver_;
  std::unique_ptr<SystemServices> system_;
  const TimeSource* clock_;
};

}  // namespace orvik
