/*
 * Forks once and prepares the child; the parent ends inside the call, so a true result reaches the
 * child alone.
 */
#include "core/daemonize.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik {

bool Daemonize() {
  // _exit does not flush, and the child would inherit a copy of anything still buffered.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid > 0) ::_exit(0);
  if (::setsid() < 0) return false;
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) < 0) return false;
  // Standard input and output stay: trace mode 1 and the end marker use them.
  if (::syscall(SYS_close_range, 2u, ~0u, 0u) != 0) {
    // Fallback where close_range fails, capped because the limit can be huge.
    for (rlim_t fd = 2; fd < lim.rlim_max && fd < 65536; ++fd) ::close(int(fd));
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0 && devnull != 2) {
    ::dup2(devnull, 2);
    ::close(devnull);
  }
  ::umask(022);
  if (::chdir("/") < 0) return false;
  return true;
}

}  // namespace orvik
