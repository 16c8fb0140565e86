/*
 * Merges SIGINT and requests from threads into one status, which the first of them sets for good.
 */
#include "core/exit_request.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace orvik {

ExitRequest::ExitRequest() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // Unblocked, SIGINT would take its default action and end the process instead of waiting in the
  // signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ExitRequest::~ExitRequest() {
  if (signalFd_ >= 0) ::close(signalFd_);
  if (eventFd_ >= 0) ::close(eventFd_);
}

void ExitRequest::Request(int status) {
  // -1 stands for no request, so a status must not be negative; the exchange fails once one is
  // stored.
  int expected = -1;
  status_.compare_exchange_strong(expected, status);
  uint64_t one = 1;
  ssize_t ignored = ::write(eventFd_, &one, sizeof one);
  (void)ignored;
}

bool ExitRequest::Pending(int& status) {
  signalfd_siginfo info;
  // Both descriptors are drained so they stop being readable; the stored status remains, and later
  // calls still return true.
  while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
    if (info.ssi_signo == SIGINT) {
      int expected = -1;
      status_.compare_exchange_strong(expected, kInterruptStatus);
    }
  }
  uint64_t count;
  while (::read(eventFd_, &count, sizeof count) == ssize_t(sizeof count)) {
  }
  int s = status_.load();
  if (s < 0) return false;
  status = s;
  return true;
}

}  // namespace orvik
