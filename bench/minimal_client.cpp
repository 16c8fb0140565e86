// The reference load generator: the least a client can do. Each thread owns
// its connections; per round it sends every connection one prepared batch
// of DEPTH requests in one call, then receives until each connection has
// DEPTH replies' worth of bytes. Replies are counted by size, not parsed.
// Connections register first (code 10), which the echo answers too.
//
//   orvik_minimal_client PORT CODE REPLY_BYTES THREADS CONNS_PER_THREAD DEPTH SECONDS
// The clock starts once every connection is registered.
// prints: requests/s, the client's CPU share of its threads' wall time, its
// threads' share running or ready to run (schedstat: on a shared machine a
// client can be held up waiting for a processor) and the requests answered
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

constexpr size_t kHeader = 44;

// Header plus, for code 114, the logical drive number 0.
std::vector<uint8_t> Frame(int32_t handle, int32_t code) {
  std::vector<uint8_t> f(kHeader + (code == 114 ? 4 : 0), 0);
  const uint32_t length = uint32_t(f.size() - kHeader);
  std::memcpy(&f[4], &handle, 4);
  std::memcpy(&f[8], &handle, 4);  // client id
  std::memcpy(&f[28], &code, 4);
  std::memcpy(&f[32], &length, 4);
  return f;
}

bool ReadExactly(int fd, uint8_t* buf, size_t size, size_t room) {
  for (size_t got = 0; got < size;) {
    ssize_t n = ::recv(fd, buf, room, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The calling thread's nanoseconds on a processor plus waiting for one.
long long RunAndWait() {
  long long run = 0, wait = 0;
  std::ifstream in("/proc/thread-self/schedstat");
  in >> run >> wait;
  return run + wait;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s PORT CODE REPLY_BYTES THREADS CONNS_PER_THREAD DEPTH SECONDS\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]), code = std::atoi(argv[2]);
  const size_t replySize = kHeader + size_t(std::atol(argv[3]));
  const int threads = std::atoi(argv[4]), conns = std::atoi(argv[5]), depth = std::atoi(argv[6]);
  const double seconds = std::atof(argv[7]);
  std::atomic<long> total{0};
  std::atomic<long long> busy{0};
  std::atomic<bool> failed{false}, go{false};
  std::atomic<int> ready{0};
  std::chrono::steady_clock::time_point start, end;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<int> fds;
      std::vector<uint8_t> buf(1 << 20);
      std::vector<std::vector<uint8_t>> batches;
      for (int i = 0; i < conns; ++i) {
        const int32_t handle = 100 + t * conns + i;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> reg = Frame(handle, 10);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd, reg.data(), reg.size(), 0) != ssize_t(reg.size()) ||
            !ReadExactly(fd, buf.data(), kHeader, kHeader)) {
          failed = true;
          break;
        }
        std::vector<uint8_t> batch;
        const std::vector<uint8_t> f = Frame(handle, code);
        for (int d = 0; d < depth; ++d) batch.insert(batch.end(), f.begin(), f.end());
        fds.push_back(fd);
        batches.push_back(std::move(batch));
      }
      ++ready;
      while (!go) std::this_thread::yield();
      const long long busy0 = RunAndWait();
      long n = 0;
      while (std::chrono::steady_clock::now() < end && !failed) {
        for (size_t i = 0; i < fds.size(); ++i)
          if (::send(fds[i], batches[i].data(), batches[i].size(), 0) != ssize_t(batches[i].size()))
            failed = true;
        for (int fd : fds)
          if (!ReadExactly(fd, buf.data(), replySize * size_t(depth), buf.size())) failed = true;
        n += long(fds.size()) * depth;
      }
      total += n;
      busy += RunAndWait() - busy0;
      for (int fd : fds) ::close(fd);
    });
  }
  while (ready < threads) std::this_thread::yield();
  start = std::chrono::steady_clock::now();
  end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds));
  rusage u0{};
  ::getrusage(RUSAGE_SELF, &u0);
  go = true;
  for (auto& th : pool) th.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto cpuSeconds = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  const double cpu = cpuSeconds(u) - cpuSeconds(u0);
  if (failed) {
    std::fprintf(stderr, "a connection failed\n");
    return 1;
  }
  std::printf(
      "%.0f requests/s, client CPU %.0f %% of %d threads, running or ready %.0f %%, %ld "
      "requests\n",
      double(total) / elapsed, 100 * cpu / (elapsed * threads), threads,
      100 * double(busy) / 1e9 / (elapsed * threads), total.load());
  return 0;
}
