/*
 * Moves the caller into a background process: the call goes on in the forked child, while the
 * parent ends inside it.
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

bool Daemonize(int keep) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid > 0) ::_exit(0);
  if (::setsid() < 0) return false;
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) < 0) return false;
  // Standard input and output stay: trace mode 1 and the end marker use them.
  auto closeFrom = [&](unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0u) != 0) {
      for (rlim_t fd = first; fd <= last && fd < lim.rlim_max && fd < 65536; ++fd) ::close(int(fd));
    }
  };
  // A keep of 5 closes 2 to 4 and then 6 upwards.
  if (keep > 2) {
    closeFrom(2u, unsigned(keep) - 1);
    closeFrom(unsigned(keep) + 1, ~0u);
  } else {
    closeFrom(2u, ~0u);
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  // With 0 and 1 open, the open itself lands on 2 and nothing needs moving.
  if (devnull >= 0 && devnull != 2) {
    ::dup2(devnull, 2);
    ::close(devnull);
  }
  ::umask(022);
  if (::chdir("/") < 0) return false;
  return true;
}

}  // namespace orvik
