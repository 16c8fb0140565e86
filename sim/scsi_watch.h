// Watches ROOT/proc/scsi for writes to its "scsi" file, as the kernel takes
// "scsi add-single-device" and "scsi remove-single-device" commands there.
// Each time a writer closes the file (or a file is moved over it) the
// callback runs on the watcher's own thread; the simulator then puts the
// current listing back.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "sim/status.h"

namespace orvik::sim {

class ScsiWatch {
 public:
  ScsiWatch() = default;
  ~ScsiWatch() { Stop(); }
  ScsiWatch(const ScsiWatch&) = delete;
  ScsiWatch& operator=(const ScsiWatch&) = delete;

  Status Start(const std::string& procScsiDir, std::function<void()> onWrite);
  void Stop();

 private:
  void Run();
  int inotify_ = -1;
  int wake_ = -1;
  std::function<void()> onWrite_;
  std::thread thread_;
};

}  // namespace orvik::sim
