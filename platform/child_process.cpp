/*
 * Starts a child with its standard input fed from a pipe, and later collects its exit status by
 * polling. SpawnChild yields either a pid or an error number; the pid then goes to TryReapChild,
 * called again until it reports done, because an ended child stays a zombie until it is reaped.
 * Nothing is remembered between the two calls, so the caller keeps the pid.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvik {

StartedChild SpawnChild(const ChildLaunch& launch) {
  StartedChild started;
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see EOF. The dup2 onto descriptor 0 survives the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
    started.error = errno;
    return started;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited through exec, so both are reset; otherwise a child
  // could start deaf to SIGTERM.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so a hook's own children end with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = (launch.searchPath ? posix_spawnp : posix_spawn)(&pid, launch.program.c_str(), &actions,
                                                            &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[0]);
  if (rc != 0) {
    ::close(pipeFds[1]);
    // posix_spawn returns the error number itself and need not set errno.
    started.error = rc;
    return started;
  }
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  // A child that exits without reading must not end the daemon by SIGPIPE:
  // blocked here, a raised one is taken back before the mask is restored.
  sigset_t pipeOnly, before;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  const char* p = launch.input.data();
  size_t left = launch.input.size();
  while (left > 0) {
    ssize_t w = ::write(pipeFds[1], p, left);
    if (w < 0 && errno == EINTR) continue;
    // With a 64 KiB pipe and 200000 bytes nobody reads, the first write takes 65536, the next
    // fails with EAGAIN, and the rest is dropped.
    if (w <= 0) break;  // a child that exits early, or a full pipe
    p += w;
    left -= size_t(w);
  }
  ::close(pipeFds[1]);
  const timespec zero{};
  while (::sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  started.pid = pid;
  return started;
}

ChildExit TryReapChild(pid_t pid) {
  ChildExit out;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Zero means still running: `done` stays false and the caller asks again later.
  if (r == 0) return out;
  out.done = true;
  // Here `done` comes with neither `exited` nor a signal number, so the way the child ended is
  // unknown.
  if (r < 0) return out;  // not ours any more: nothing left to reap
  if (WIFEXITED(status)) {
    out.exited = true;
    out.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signalNumber = WTERMSIG(status);
  }
  return out;
}

}  // namespace orvik
