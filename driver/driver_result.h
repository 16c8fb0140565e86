// What a driver operation that can fail answers: done, or not done with the
// errno the driver gave (0 when it gave none). The handlers answer the
// protocol's 0 or -1 from code().
#pragma once

namespace orvik {

class DriverResult {
 public:
  static DriverResult Ok() { return DriverResult(0); }
  static DriverResult Failed(int error = 0) { return DriverResult(error > 0 ? error : -1); }
  // A step that answers only done or not done.
  static DriverResult Done(bool done) { return done ? Ok() : Failed(); }
  // A channel's status: 0, or a negative errno.
  static DriverResult FromStatus(int status) {
    return status == 0 ? Ok() : Failed(status < 0 ? -status : 0);
  }

  bool ok() const { return state_ == 0; }
  // 0 when done or when the driver gave no errno.
  int error() const { return state_ > 0 ? state_ : 0; }
  int code() const { return ok() ? 0 : -1; }
  bool operator==(const DriverResult&) const = default;

 private:
  explicit DriverResult(int state) : state_(state) {}
  int state_;  // 0 done, -1 failed without an errno, else the errno
};

}  // namespace orvik
