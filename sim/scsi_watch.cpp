/*
 * Runs a callback from a background thread when inotify reports a finished write to one file name
 * in a directory. Start opens the descriptors and launches Run, which sleeps in poll until a file
 * event or the eventfd wakes it; Stop signals the eventfd and joins. Stop must not be called from
 * the callback, as a thread cannot join itself.
 */
#include "sim/scsi_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik::sim {

Status ScsiWatch::Start(const std::string& procScsiDir, std::function<void()> onWrite) {
  Stop();
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0) return Status::Error(std::string("inotify: ") + std::strerror(errno));
  if (::inotify_add_watch(inotify_, procScsiDir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    Status s = Status::Error("cannot watch " + procScsiDir + ": " + std::strerror(errno));
    ::close(inotify_);
    inotify_ = -1;
    return s;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    ::close(inotify_);
    inotify_ = -1;
    return Status::Error(std::string("eventfd: ") + std::strerror(errno));
  }
  onWrite_ = std::move(onWrite);
  // Started last, because Run reads the descriptors and the callback without a lock.
  thread_ = std::thread([this] { Run(); });
  return Status::Ok();
}

void ScsiWatch::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // Join before closing, so the thread never polls a closed or reused descriptor.
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
  inotify_ = wake_ = -1;
}

void ScsiWatch::Run() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool touched = false;
    // The descriptor is non-blocking, so this drains the queue until read fails; a burst of writes
    // gives one callback.
    for (;;) {
      ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // An overflow means events were lost, so assume the file was among them.
        if (ev->mask & IN_Q_OVERFLOW) touched = true;
        if (ev->len > 0 && std::strcmp(ev->name, "scsi") == 0) touched = true;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    if (touched) onWrite_();
  }
}

}  // namespace orvik::sim
