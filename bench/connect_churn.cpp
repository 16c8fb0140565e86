// Root's request latency under a connect flood of an admitted user: the
// simulator (in this process) and orvikd in a temporary root whose
// ClientGroup admits the user "nobody". Root asks the change query in
// lockstep, first alone, then while child processes running as nobody
// connect and close as fast as they can.
//
//   orvik_connect_churn [--seconds S] [--churners N] [--cpu C] [--json FILE]
//
// The figure: root's p99 with the churn over its p99 without (the daemon
// aims at 2 or less). Needs root and a "nobody" user.
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/protocol_client.h"
#include "settings/options_record.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"

using namespace orvik;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  double seconds = 5;
  int churners = 2;
  int cpu = 1;
  std::string jsonPath = "orvik_connect_churn.json";
};

struct Latencies {
  std::vector<double> ms;
  double Quantile(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
  }
};

// Lockstep change queries for `seconds`; each latency in milliseconds.
bool Measure(ProtocolClient& client, double seconds, Latencies& out) {
  Message request;
  request.header.functionCode = 12;
  Message reply;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto t = Clock::now();
    if (client.Call(request, reply, Timeout(10000)) != ClientStatus::kOk) return false;
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return true;
}

// Only system calls in the child: the parent has threads.
[[noreturn]] void Churn(uid_t uid, gid_t gid, uint16_t port, std::atomic<uint64_t>* count) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0)
    ::_exit(1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      count->fetch_add(1, std::memory_order_relaxed);
    ::close(fd);
  }
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--seconds")
      o.seconds = std::atof(v.c_str());
    else if (k == "--churners")
      o.churners = std::atoi(v.c_str());
    else if (k == "--cpu")
      o.cpu = std::atoi(v.c_str());
    else if (k == "--json")
      o.jsonPath = v;
    else
      return false;
  }
  return (argc % 2) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: orvik_connect_churn [--seconds S] [--churners N] [--cpu C] [--json F]\n");
    return 2;
  }
  passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  group* gr = pw ? ::getgrgid(pw->pw_gid) : nullptr;
  if (!pw || !gr || pw->pw_uid == 0) {
    std::fprintf(stderr, "needs root and a nobody user\n");
    return 1;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  test::EnableSubreaper();
  test::TempRoot root;
  test::WriteFile(root / "etc/ClientPort.dat", "ClientPort=" + std::to_string(root.port()) +
                                                   "\nClientGroup=" + gr->gr_name + "\n");
  OptionsRecord options;
  SetDefaultSettings(options);
  const OptionsBytes bytes = EncodeOptionsRecord(options);
  test::WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
  auto made = sim::Simulator::FromFile(test::SourcePath("sim/scenarios/default.json"));
  if (!made.ok() || !made.value()->Start(root.path()).ok()) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  std::unique_ptr<sim::Simulator> sim = std::move(made.value());
  test::DaemonProcess daemon(root, sim->socketPath());
  daemon.Launch();
  const uint16_t port = uint16_t(root.port());
  ProtocolClient client;
  const bool up = test::WaitFor([&] {
    int32_t status;
    return client.Connect("127.0.0.1", port) == ClientStatus::kOk &&
           client.Register(status) == ClientStatus::kOk;
  });
  const pid_t pid = daemon.DaemonPid();
  if (!up || pid <= 0) {
    std::fprintf(stderr, "orvikd did not answer\n");
    return 1;
  }
  if (!bench::PinProcess(pid, o.cpu)) std::fprintf(stderr, "orvikd not pinned\n");

  Latencies quiet, churned;
  bool ok = Measure(client, o.seconds, quiet);

  auto* count = static_cast<std::atomic<uint64_t>*>(::mmap(nullptr, sizeof(std::atomic<uint64_t>),
                                                           PROT_READ | PROT_WRITE,
                                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (count) std::atomic<uint64_t>(0);
  std::vector<pid_t> children;
  for (int i = 0; i < o.churners; ++i) {
    pid_t c = ::fork();
    if (c == 0) Churn(uid, gid, port, count);
    if (c > 0) children.push_back(c);
  }
  // Past the start of the flood before measuring.
  test::WaitFor([&] { return count->load() > 1000; }, std::chrono::milliseconds(5000));
  const uint64_t before = count->load();
  const auto start = Clock::now();
  ok = ok && Measure(client, o.seconds, churned);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double connectsPerSecond = double(count->load() - before) / elapsed;
  for (pid_t c : children) ::kill(c, SIGKILL);
  for (pid_t c : children) ::waitpid(c, nullptr, 0);
  client.Close();
  daemon.Stop();
  sim->Stop();
  if (!ok) {
    std::fprintf(stderr, "a request was not answered\n");
    return 1;
  }
  const double p99Quiet = quiet.Quantile(0.99), p99Churn = churned.Quantile(0.99);
  std::printf("root without churn: %zu requests, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              quiet.ms.size(), quiet.Quantile(0.5), p99Quiet, quiet.Quantile(1.0));
  std::printf(
      "root under churn (%.0f connects/s by nobody): %zu requests, p50 %.3f ms, p99 %.3f "
      "ms, max %.3f ms\n",
      connectsPerSecond, churned.ms.size(), churned.Quantile(0.5), p99Churn, churned.Quantile(1.0));
  std::printf("p99 ratio (churn / quiet): %.2f\n", p99Quiet > 0 ? p99Churn / p99Quiet : 0.0);
  nlohmann::json j = {{"machine", bench::MachineJson()},
                      {"quiet", {{"requests", quiet.ms.size()}, {"p99Ms", p99Quiet}}},
                      {"churn",
                       {{"requests", churned.ms.size()},
                        {"p99Ms", p99Churn},
                        {"connectsPerSecond", connectsPerSecond}}},
                      {"p99Ratio", p99Quiet > 0 ? p99Churn / p99Quiet : 0.0}};
  bench::WriteJson(o.jsonPath, j);
  return 0;
}
