// The driver information block as last read, kept by the facade and read
// by the backends and request threads.
#pragma once

#include <mutex>
#include <optional>

#include "driver/types.h"

namespace orvik {

class DriverInfoSlot {
 public:
  void Set(const std::optional<DriverInfo>& info) {
    std::lock_guard<std::mutex> l(mu_);
    info_ = info;
  }
  std::optional<DriverInfo> Get() const {
    std::lock_guard<std::mutex> l(mu_);
    return info_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<DriverInfo> info_;
};

}  // namespace orvik
