// How the driver has been answering: every command the backends send is
// counted as answered or failed, with the errno of the last failure and of
// the last failure that says the device itself is gone. The poll cycle
// compares two snapshots to tell a driver that refuses one command from one
// that no longer answers at all.
//
// Thread-safe: counted from every thread that sends commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace orvik {

// The errno values of a device that has gone away: a closed or vanished
// descriptor, a device no longer there, a simulator link that broke, or a
// driver that did not answer within its deadline.
bool IsDeviceGoneError(int error);

// "Input/output error (errno 5)"
std::string DriverErrorText(int error);

struct DriverLinkTally {
  uint64_t answered = 0;
  uint64_t failed = 0;
  uint64_t gone = 0;      // failures with IsDeviceGoneError
  uint64_t timedOut = 0;  // failures with ETIMEDOUT: no answer in time
  int lastError = 0;      // errno of the latest failure
  int goneError = 0;      // errno of the latest "gone" failure
};

class DriverLink {
 public:
  void Answered() { answered_.fetch_add(1); }
  void Failed(int error);
  DriverLinkTally Snapshot() const;
  uint64_t timedOut() const { return timedOut_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> answered_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> gone_{0};
  std::atomic<uint64_t> timedOut_{0};
  std::atomic<int> lastError_{0};
  std::atomic<int> goneError_{0};
};

}  // namespace orvik
