#include "driver/shared/driver_link.h"

#include <cerrno>
#include <cstring>

namespace orvik {

bool IsDeviceGoneError(int error) {
  switch (error) {
    case EBADF:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNREFUSED:
    case EPIPE:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

std::string DriverErrorText(int error) {
  char buffer[128];
  // The GNU form returns its text, which need not be in `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (errno " + std::to_string(error) + ")";
}

void DriverLink::Failed(int error) {
  lastError_.store(error);
  if (IsDeviceGoneError(error)) {
    goneError_.store(error);
    gone_.fetch_add(1);
  }
  if (error == ETIMEDOUT) timedOut_.fetch_add(1);
  failed_.fetch_add(1);
}

DriverLinkTally DriverLink::Snapshot() const {
  DriverLinkTally t;
  t.answered = answered_.load();
  t.failed = failed_.load();
  t.gone = gone_.load();
  t.timedOut = timedOut_.load();
  t.lastError = lastError_.load();
  t.goneError = goneError_.load();
  return t;
}

}  // namespace orvik
