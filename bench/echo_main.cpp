// The echo baseline as its own process, so it can be pinned and measured
// like the daemon: prints its port on standard output, then answers until
// SIGTERM or SIGINT.
//
//   orvik_bench_echo --reply-bytes N [--cpu C]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_support.h"
#include "bench/echo_server.h"

int main(int argc, char** argv) {
  long replyBytes = -1;
  int cpu = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--reply-bytes")) replyBytes = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--cpu")) cpu = std::atoi(argv[i + 1]);
  }
  if (replyBytes < 0 || replyBytes > 2048) {
    std::fprintf(stderr, "usage: %s --reply-bytes 0..2048 [--cpu C]\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's thread exists, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  orvik::bench::EchoServer echo{uint32_t(replyBytes)};
  if (cpu >= 0 && !orvik::bench::PinProcess(::getpid(), cpu)) {
    std::fprintf(stderr, "cannot pin to processor %d\n", cpu);
    return 1;
  }
  std::printf("%u\n", unsigned(echo.port()));
  std::fflush(stdout);
  int signo = 0;
  sigwait(&stop, &signo);
  return 0;
}
