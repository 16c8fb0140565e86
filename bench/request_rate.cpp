// Request rate of the daemon against a minimal echo server on the same
// loopback, side by side: one client in lockstep, one client pipelined, and
// 64 concurrent clients. Starts orvik-sim and orvikd in a temporary root
// unless --port names a running daemon.
//
//   orvik_request_rate [--code N] [--seconds S] [--port P]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/echo_server.h"
#include "client/protocol_client.h"
#include "tests/harness/harness.h"

using namespace orvik;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int32_t code = 12;
  std::vector<int32_t> words;
  double seconds = 2.0;
  int port = 0;
};

bool Connect(ProtocolClient& c, uint16_t port) {
  if (c.Connect("127.0.0.1", port) != ClientStatus::kOk) return false;
  int32_t status;
  return c.Register(status) == ClientStatus::kOk;
}

Message Request(ProtocolClient& c, const Options& o) {
  if (o.words.empty()) return c.MakeRequest(o.code);
  if (o.words.size() == 1) return c.MakeRequest(o.code, {o.words[0]});
  return c.MakeRequest(o.code, {o.words[0], o.words[1]});
}

double Lockstep(uint16_t port, const Options& o, int clients) {
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  auto end = Clock::now() + std::chrono::duration<double>(o.seconds);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      ProtocolClient c(1000 + i);
      if (!Connect(c, port)) {
        failed = true;
        return;
      }
      long n = 0;
      Message reply;
      while (Clock::now() < end) {
        if (c.Call(Request(c, o), reply) != ClientStatus::kOk) {
          failed = true;
          break;
        }
        ++n;
      }
      total += n;
    });
  }
  for (auto& t : threads) t.join();
  if (failed) std::fprintf(stderr, "a client failed\n");
  return double(total) / o.seconds;
}

double Pipelined(uint16_t port, const Options& o, int depth) {
  ProtocolClient c(2000);
  if (!Connect(c, port)) return 0;
  long n = 0;
  Message reply;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(o.seconds);
  Bytes batch;
  while (Clock::now() < end) {
    batch.clear();
    for (int i = 0; i < depth; ++i) AppendMessage(Request(c, o), batch);
    if (c.SendBytes(batch) != ClientStatus::kOk) return 0;
    for (int i = 0; i < depth; ++i) {
      if (c.ReadReply(reply) != ClientStatus::kOk) return 0;
    }
    n += depth;
  }
  return double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--code")) o.code = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--p1")) o.words.push_back(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--port")) o.port = std::atoi(argv[i + 1]);
  }
  std::unique_ptr<test::TempRoot> root;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<test::DaemonProcess> daemon;
  uint16_t port = uint16_t(o.port);
  if (!port) {
    root = std::make_unique<test::TempRoot>();
    sim = std::make_unique<test::SimProcess>(*root);
    if (!sim->Start(test::SourcePath("sim/scenarios/default.json"))) {
      std::fprintf(stderr, "orvik-sim did not start\n");
      return 1;
    }
    daemon = std::make_unique<test::DaemonProcess>(*root, sim->socketPath());
    daemon->Launch();
    port = uint16_t(root->port());
    bool up = test::WaitFor([&] {
      ProtocolClient c;
      return Connect(c, port);
    });
    if (!up) {
      std::fprintf(stderr, "orvikd did not answer\n");
      return 1;
    }
  }
  // The daemon's reply size for this code decides the echo's.
  ProtocolClient probe(3000);
  Message reply;
  if (!Connect(probe, port) || probe.Call(Request(probe, o), reply) != ClientStatus::kOk) {
    std::fprintf(stderr, "probe request failed\n");
    return 1;
  }
  bench::EchoServer echo(reply.header.dataLength);

  std::printf("request code %d, reply %u data bytes, %.1f s per mode\n", o.code,
              reply.header.dataLength, o.seconds);
  std::printf("%-22s %14s %14s %8s\n", "mode", "echo req/s", "orvikd req/s", "ratio");
  struct Mode {
    const char* name;
    std::function<double(uint16_t)> run;
  };
  Mode modes[] = {
      {"lockstep, 1 client", [&](uint16_t p) { return Lockstep(p, o, 1); }},
      {"pipelined, depth 64", [&](uint16_t p) { return Pipelined(p, o, 64); }},
      {"lockstep, 64 clients", [&](uint16_t p) { return Lockstep(p, o, 64); }},
  };
  for (auto& m : modes) {
    double e = m.run(echo.port());
    double d = m.run(port);
    std::printf("%-22s %14.0f %14.0f %8.2f\n", m.name, e, d, e > 0 ? d / e : 0);
  }
  if (daemon) daemon->Stop();
  return 0;
}
