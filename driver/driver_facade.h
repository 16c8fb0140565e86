// Placeholder until the facade lands: every driver operation goes through
// one object that knows which driver generation was found.
#pragma once

#include <cstdint>

#include "common/daemon_flags.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

inline constexpr int DRIVER_KIND_NONE = 0;
inline constexpr int DRIVER_KIND_LINUX = 1;
inline constexpr int DRIVER_KIND_MP = 2;
inline constexpr int DRIVER_KIND_MP133 = 5;

class DriverFacade {
 public:
  DriverFacade(Env& env, MessageLog& log, DaemonFlags& flags)
      : env_(env), log_(log), flags_(flags) {}

  int DetectDriver() { return DRIVER_KIND_NONE; }
  int GetDriverKind() const { return kind_; }
  int CloseDriver() { return -1; }
  int GetControllerType() { return -1; }

 private:
  [[maybe_unused]] Env& env_;
  [[maybe_unused]] MessageLog& log_;
  [[maybe_unused]] DaemonFlags& flags_;
  int kind_ = DRIVER_KIND_NONE;
};

}  // namespace orvik
