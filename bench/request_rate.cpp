// Request rate of the daemon against a bare echo server, plus the registry
// at scale and the poll cadence under traffic. Starts the simulated
// controller (in this process) and orvikd in a temporary root.
//
//   orvik_request_rate [--what rate,registry,cadence] [--codes 114,12,160]
//                      [--modes lockstep,pipelined,clients] [--seconds S] [--repeats N]
//                      [--cpu C] [--client-cpus LIST] [--registrations N] [--poll-interval S]
//                      [--cadence-seconds S] [--instructions S] [--json FILE]
//                      [--baseline FILE]
//
// rate: per code, the echo (its own process, answering with the daemon's
//   reply size) and the daemon are pinned to processor C and measured in
//   turn, echo / daemon / echo, in every repeat. The ratio is the daemon's
//   rate over the mean of the two echo runs around it; CPU per request comes
//   from the scheduler's statistics of the measured process. A repeat whose
//   load generator could not have driven the echo 1.5 times faster claims
//   no ratio. The generator and the simulator keep the processors this
//   process inherited, less C, unless --client-cpus names them (or --cpu is
//   given: then all but C).
// registry: registers N clients, then compares the change query of the last
//   one with the first one's, and the registration rate at the start and
//   the end.
// cadence: poll intervals with no clients, then with one request every 0.9
//   intervals; polls are seen as the simulator's count of command 102 (sent
//   once per cycle).
//
// instructions: after the timed runs, bench/instructions.sh (callgrind, S
//   seconds per code and mode, and a classic idle poll cycle) adds
//   instructions per request to the same file.
//
// Everything lands in one JSON file; --baseline prints the medians of an
// earlier file beside this run's.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/protocol_client.h"
#include "server/request_front.h"
#include "settings/options_record.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"

using namespace orvik;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// PollTimes takes each change of this command's count for one poll, so a second use within a cycle
// could add a false short gap.
constexpr uint32_t kPollMarkCommand = 102;

struct Options {
  std::vector<std::string> what = {"rate", "registry", "cadence"};
  std::vector<int32_t> codes = {114, 12, 160};
  std::vector<std::string> modes = {"lockstep", "pipelined", "clients"};
  double seconds = 1.0;
  int repeats = 3;
  int cpu = 2;
  bool cpuGiven = false;
  std::set<int> clientCpus;  // empty: the inherited affinity (or all but cpu with --cpu)
  long registrations = 100000;
  int pollInterval = 1;
  double cadenceSeconds = 12;
  std::string jsonPath = "orvik_request_rate.json";
  std::string baselinePath;
  double instructionSeconds = 0;  // 0: no callgrind run
};

// Empty items are dropped: "114,,12," gives 114 and 12. An empty string gives an empty list, which
// selects nothing.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Seconds on the steady clock, so a change of the wall clock during a run does not bend the rates.
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The simulator in this process and orvikd in a temporary root, the daemon
// pinned to its processor.
class World {
 public:
  // The order matters: the files are in the root before the daemon is launched, and the simulator
  // runs first because the daemon is given its socket path. On false the object may be half set
  // up; the destructor then stops whatever exists.
  bool Start(const Options& o, int pollInterval) {
    // The registry mode needs room for all its clients, also where the
    // registry has a cap; today's daemon ignores the key.
    test::WriteFile(root_ / "etc/ClientPort.dat",
                    "ClientPort=" + std::to_string(root_.port()) +
                        "\nClientMaxConnections=1000\nClientMaxRegistrations=" +
                        std::to_string(o.registrations + 1000) + "\n");
    // The defaults go in first, so that only the poll interval differs from them in the encoded
    // record.
    OptionsRecord options;
    SetDefaultSettings(options);
    options.pollInterval = pollInterval;
    const OptionsBytes bytes = EncodeOptionsRecord(options);
    test::WriteFile(root_ / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
    auto made = sim::Simulator::FromFile(test::SourcePath("sim/scenarios/default.json"));
    if (!made.ok() || !made.value()->Start(root_.path()).ok()) {
      std::fprintf(stderr, "the simulator did not start\n");
      return false;
    }
    // Taken over only after a successful start, so sim_ is never a simulator that failed to come
    // up.
    sim_ = std::move(made.value());
    daemon_ = std::make_unique<test::DaemonProcess>(root_, sim_->socketPath());
    daemon_->Launch();
    // Ready means a completed registration, not just an open port. Each attempt uses a new client,
    // so a refused connection leaves nothing behind for the next one.
    const bool up = test::WaitFor([&] {
      ProtocolClient c;
      int32_t status;
      return c.Connect("127.0.0.1", port()) == ClientStatus::kOk &&
             c.Register(status) == ClientStatus::kOk;
    });
    // Asked for after the wait, when the daemon has had time to come up. Pinning and the CPU
    // figures need a real process, so zero or less counts as a failed start.
    pid_ = daemon_->DaemonPid();
    if (!up || pid_ <= 0) {
      std::fprintf(stderr, "orvikd did not answer\n");
      return false;
    }
    if (!bench::PinProcess(pid_, o.cpu)) {
      std::fprintf(stderr, "cannot pin orvikd to processor %d\n", o.cpu);
      return false;
    }
    return true;
  }
  // The daemon goes first, because it is the one using the simulator's socket.
  ~World() {
    if (daemon_) daemon_->Stop();
    if (sim_) sim_->Stop();
  }
  uint16_t port() const { return uint16_t(root_.port()); }
  pid_t pid() const { return pid_; }
  // Until the command has been counted there is no entry and the result is 0, so the first poll
  // shows as a step from 0 to 1.
  uint64_t PollMarks() {
    return sim_->WithWorld([](sim::World& w) {
      auto it = w.counters().perCode.find(kPollMarkCommand);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }

 private:
  // Declared first and therefore destroyed last, after the daemon and the simulator that work
  // inside this root.
  test::TempRoot root_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<test::DaemonProcess> daemon_;
  pid_t pid_ = -1;
};

// The echo baseline in its own process, pinned like the daemon.
class EchoProcess {
 public:
  // The child chooses its port and prints it; the number comes back through the file that catches
  // its output. False means it did not start, printed no line in time, or printed no usable port.
  bool Start(uint32_t replyBytes, int cpu) {
    const std::string out = root_ / "echo.out";
    if (!process_.Start({test::BinPath("orvik_bench_echo"), "--reply-bytes",
                         std::to_string(replyBytes), "--cpu", std::to_string(cpu)},
                        {}, out, root_ / "echo.err"))
      return false;
    // Waits for the line end, not just for some text, so that a half-written port number is not
    // parsed.
    if (!test::WaitFor([&] { return test::ReadFile(out).find('\n') != std::string::npos; }))
      return false;
    // atoi stops at the line end and gives 0 for text that is no number, which the next line turns
    // into a failure.
    port_ = uint16_t(std::atoi(test::ReadFile(out).c_str()));
    return port_ != 0;
  }
  // Gives the child up to 5 s to exit, because the echo of the next code is pinned to the same
  // processor and would share it with this one.
  ~EchoProcess() {
    process_.Signal(SIGTERM);
    process_.Wait(std::chrono::milliseconds(5000));
  }
  uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid(); }

 private:
  test::TempRoot root_;
  test::ChildProcess process_;
  uint16_t port_ = 0;
};

// Used against the daemon and the echo alike, so the echo has to answer a registration too. The
// returned status word is dropped; only the client's own result decides.
bool Connect(ProtocolClient& c, uint16_t port) {
  if (c.Connect("127.0.0.1", port) != ClientStatus::kOk) return false;
  int32_t status;
  return c.Register(status) == ClientStatus::kOk;
}

// Any code other than 114 is sent without parameters, also one given with --codes.
Message Request(ProtocolClient& c, int32_t code) {
  // Logical drive 0 for the codes that name one.
  return code == 114 ? c.MakeRequest(code, {0}) : c.MakeRequest(code);
}

struct Run {
  double requestsPerSecond = 0;
  double nsPerRequest = 0;  // CPU of the measured process
  bool ok = false;
  // The generator threads' time running or ready to run over their wall
  // time, and their time running over that of the processors they may use:
  // a generator is held up by either, by its threads' own work or waits on
  // a shared machine, or by more threads than processors.
  double clientThreads = 0;
  double clientProcessors = 0;
  double ClientShare() const { return std::max(clientThreads, clientProcessors); }
};

// Batches of `depth` requests in one send, then their replies.
Run Pipelined(uint16_t port, pid_t server, const std::function<Message(ProtocolClient&)>& make,
              ProtocolClient& c, int depth, double seconds) {
  // A client that is already connected is used as it is, without registering. RegistryBenchmark
  // relies on this; RunMode passes a new client, which is connected and registered here, before
  // the clock starts.
  if (!c.connected() && !Connect(c, port)) return {};
  Bytes batch;
  Message reply;
  long n = 0;
  const int64_t cpu0 = bench::CpuNanoseconds(server);
  const Clock::time_point start = Clock::now();
  // The clock is looked at between batches only, so whole batches are counted and the run may last
  // a little longer than asked; elapsed covers that.
  while (Since(start) < seconds) {
    batch.clear();
    for (int i = 0; i < depth; ++i) AppendMessage(make(c), batch);
    if (c.SendBytes(batch) != ClientStatus::kOk) return {};
    // All replies are read before the next batch, or leftovers would be taken for the answers to
    // later requests.
    for (int i = 0; i < depth; ++i)
      if (c.ReadReply(reply) != ClientStatus::kOk) return {};
    n += depth;
  }
  const double elapsed = Since(start);
  const int64_t cpu1 = bench::CpuNanoseconds(server);
  return {double(n) / elapsed, double(cpu1 - cpu0) / double(n), true};
}

// One client in lockstep, 64 clients in lockstep, or four connections
// keeping 64 requests in flight each; a thread per connection. Connections
// that share a thread wait for each other's replies, and against some
// servers that falls into a rhythm that leaves the server idle part of the
// time (two threads of two connections measured orvikd's code 12 at 3.7
// or 6.0 M requests/s from one run to the next).
struct Shape {
  int threads;
  int connectionsPerThread;
  int depth;
};

Shape ShapeOf(const std::string& mode) {
  if (mode == "lockstep") return {1, 1, 1};
  if (mode == "clients") return {64, 1, 1};
  return {4, 1, 64};
}

// Every mode is the same loop: each generator thread sends each of its
// connections a prepared batch of `depth` requests in one call, then
// receives until each has `depth` replies' worth of bytes. Replies are
// counted by size and only the last of a batch is looked at (its code and
// length), so the generator costs little more than its system calls.
// Connections are made and registered before the clock starts.
Run Load(uint16_t port, pid_t server, int32_t code, uint32_t replyBytes, Shape shape,
         double seconds) {
  const int connections = shape.threads * shape.connectionsPerThread;
  std::vector<std::unique_ptr<ProtocolClient>> cs;
  std::vector<Bytes> batches;
  for (int i = 0; i < connections; ++i) {
    cs.push_back(std::make_unique<ProtocolClient>(2000 + i));
    if (!Connect(*cs.back(), port)) return {};
    Bytes batch;
    for (int d = 0; d < shape.depth; ++d) AppendMessage(Request(*cs.back(), code), batch);
    batches.push_back(std::move(batch));
    // Blocking from here: a receive that waits costs one call, not a
    // failed receive and a poll.
    const int fd = cs.back()->fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  const size_t replySize = kHeaderSize + replyBytes;
  const size_t replies = replySize * size_t(shape.depth);
  std::atomic<bool> go{false}, failed{false};
  std::atomic<int> ready{0};
  std::atomic<long> total{0};
  std::atomic<int64_t> runningNs{0}, waitingNs{0};
  Clock::time_point end;
  std::vector<std::thread> threads;
  for (int t = 0; t < shape.threads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> sink(1 << 20);
      const size_t first = size_t(t * shape.connectionsPerThread);
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const bench::ThreadTime own0 = bench::OwnThreadTime();
      long n = 0;
      while (Clock::now() < end && !failed) {
        for (size_t i = first; i < first + size_t(shape.connectionsPerThread); ++i)
          if (::send(cs[i]->fd(), batches[i].data(), batches[i].size(), MSG_NOSIGNAL) !=
              ssize_t(batches[i].size()))
            failed = true;
        for (size_t i = first; i < first + size_t(shape.connectionsPerThread) && !failed; ++i) {
          ssize_t r = 0;
          for (size_t got = 0; got < replies && !failed; got += size_t(r)) {
            r = ::recv(cs[i]->fd(), sink.data(), sink.size(), 0);
            failed = r <= 0;
          }
          const uint8_t* last = sink.data() + r - replySize;
          if (!failed && size_t(r) >= replySize &&
              (LoadU32(last + 28) != uint32_t(code) ||
               LoadU32(last + kDataLengthOffset) != replyBytes))
            failed = true;
        }
        n += long(shape.connectionsPerThread) * shape.depth;
      }
      const bench::ThreadTime own1 = bench::OwnThreadTime();
      total += n;
      runningNs += own1.running - own0.running;
      waitingNs += own1.waiting - own0.waiting;
    });
  }
  while (ready.load() < shape.threads) std::this_thread::yield();
  const int64_t cpu0 = bench::CpuNanoseconds(server);
  const Clock::time_point start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& th : threads) th.join();
  const double elapsed = Since(start);
  const int64_t cpu1 = bench::CpuNanoseconds(server);
  Run r;
  r.ok = !failed && total > 0;
  r.requestsPerSecond = double(total) / elapsed;
  r.nsPerRequest = total > 0 ? double(cpu1 - cpu0) / double(total) : 0;
  const double threadNs = elapsed * 1e9 * shape.threads;
  r.clientThreads = double(runningNs.load() + waitingNs.load()) / threadNs;
  r.clientProcessors =
      double(runningNs.load()) / (elapsed * 1e9 * double(bench::OwnProcessors().size()));
  return r;
}

Run RunMode(const std::string& mode, uint16_t port, pid_t server, int32_t code, uint32_t replyBytes,
            double seconds) {
  return Load(port, server, code, replyBytes, ShapeOf(mode), seconds);
}

// The client counts and the depth in these labels repeat those of RunMode and have to change with
// them.
std::string ModeName(const std::string& mode) {
  if (mode == "lockstep") return "lockstep, 1 client";
  if (mode == "clients") return "lockstep, 64 clients";
  return "pipelined, depth 64";
}

json RateBenchmark(const Options& o, World& world) {
  json out = json::array();
  for (int32_t code : o.codes) {
    ProtocolClient probe(3000);
    Message reply;
    if (!Connect(probe, world.port()) ||
        probe.Call(Request(probe, code), reply) != ClientStatus::kOk) {
      std::fprintf(stderr, "probe of code %d failed\n", code);
      continue;
    }
    probe.Close();
    const uint32_t replyBytes = reply.header.dataLength;
    EchoProcess echo;
    if (!echo.Start(replyBytes, o.cpu)) {
      std::fprintf(stderr, "the echo server did not start\n");
      return out;
    }
    std::printf("\ncode %d, reply %u data bytes, %d repeats of %.1f s, processor %d\n", code,
                replyBytes, o.repeats, o.seconds, o.cpu);
    std::printf("%-22s %12s %12s %20s %16s %10s\n", "mode", "echo req/s", "orvikd req/s",
                "ratio min/med/max", "ns/req orvikd:echo", "generator");
    for (const std::string& mode : o.modes) {
      // A short warm-up of both, not counted.
      RunMode(mode, echo.port(), echo.pid(), code, replyBytes, 0.2);
      RunMode(mode, world.port(), world.pid(), code, replyBytes, 0.2);
      std::vector<double> ratios, echoRates, daemonRates, daemonNs, echoNs, cpuRatios, shares;
      json repeats = json::array();
      for (int r = 0; r < o.repeats; ++r) {
        const Run e1 = RunMode(mode, echo.port(), echo.pid(), code, replyBytes, o.seconds);
        const Run d = RunMode(mode, world.port(), world.pid(), code, replyBytes, o.seconds);
        const Run e2 = RunMode(mode, echo.port(), echo.pid(), code, replyBytes, o.seconds);
        if (!e1.ok || !d.ok || !e2.ok) {
          std::fprintf(stderr, "%s: a run failed\n", mode.c_str());
          continue;
        }
        const double echoRate = (e1.requestsPerSecond + e2.requestsPerSecond) / 2;
        const double echoCpu = (e1.nsPerRequest + e2.nsPerRequest) / 2;
        // A generator busy more than 1 / 1.5 of its threads' or its
        // processors' time could not have driven the echo 1.5 times faster:
        // the echo's rate is then partly the generator's, and no ratio is
        // claimed.
        const double share = std::max(e1.ClientShare(), e2.ClientShare());
        shares.push_back(share);
        json repeat = {
            {"echoBefore", e1.requestsPerSecond},
            {"orvikd", d.requestsPerSecond},
            {"echoAfter", e2.requestsPerSecond},
            {"ratio", nullptr},
            {"generatorShare", share},
            {"generatorThreadShare", std::max(e1.clientThreads, e2.clientThreads)},
            {"generatorProcessorShare", std::max(e1.clientProcessors, e2.clientProcessors)},
            {"generatorShareAgainstOrvikd", d.ClientShare()},
            {"orvikdNsPerRequest", d.nsPerRequest},
            {"echoNsPerRequest", echoCpu}};
        if (share > 1 / 1.5) {
          std::printf(
              "%s: the load generator was busy %.0f %% of its time against the echo "
              "and cannot outrun it; no ratio claimed\n",
              mode.c_str(), share * 100);
          repeats.push_back(repeat);
          continue;
        }
        ratios.push_back(d.requestsPerSecond / echoRate);
        repeat["ratio"] = ratios.back();
        repeats.push_back(repeat);
        echoRates.push_back(echoRate);
        daemonRates.push_back(d.requestsPerSecond);
        daemonNs.push_back(d.nsPerRequest);
        echoNs.push_back(echoCpu);
        cpuRatios.push_back(echoCpu > 0 ? d.nsPerRequest / echoCpu : 0);
      }
      const bench::Spread ratio = bench::SpreadOf(ratios);
      const bench::Spread dn = bench::SpreadOf(daemonNs), en = bench::SpreadOf(echoNs);
      const double share = bench::SpreadOf(shares).median;
      if (ratios.empty())
        std::printf("%-22s %12s %12s %20s %16s %9.0f%%\n", ModeName(mode).c_str(), "-", "-",
                    "no ratio claimed", "-", share * 100);
      else
        std::printf("%-22s %12.0f %12.0f %6.2f %6.2f %6.2f %8.0f:%-7.0f %9.0f%%\n",
                    ModeName(mode).c_str(), bench::SpreadOf(echoRates).median,
                    bench::SpreadOf(daemonRates).median, ratio.min, ratio.median, ratio.max,
                    dn.median, en.median, share * 100);
      out.push_back({{"code", code},
                     {"mode", mode},
                     {"replyBytes", replyBytes},
                     {"claimedRepeats", ratios.size()},
                     {"ratio", ratios.empty() ? json(nullptr) : bench::ToJson(ratio)},
                     {"generatorShare", bench::ToJson(bench::SpreadOf(shares))},
                     {"echoRequestsPerSecond", bench::ToJson(bench::SpreadOf(echoRates))},
                     {"orvikdRequestsPerSecond", bench::ToJson(bench::SpreadOf(daemonRates))},
                     {"orvikdNsPerRequest", bench::ToJson(dn)},
                     {"echoNsPerRequest", bench::ToJson(en)},
                     {"cpuPerRequestRatio", bench::ToJson(bench::SpreadOf(cpuRatios))},
                     {"repeats", repeats}});
    }
  }
  return out;
}

// Built by hand instead of through a client's Register, so that one connection can register any
// number of clients. The handle is both the source and the start of the client id, which makes
// each identity distinct and lets it be rebuilt later.
Message Registration(int32_t handle) {
  Message m;
  m.header.source = handle;
  StoreU32(m.header.clientId.data(), uint32_t(handle));
  m.header.functionCode = kRegisterClient;
  return m;
}

// Registers everything over one connection, then queries as the first and the last client in turn.
// Any failure gives up the whole benchmark and returns an empty value.
json RegistryBenchmark(const Options& o, World& world) {
  const int32_t n = int32_t(o.registrations);
  // At most half of n, so that the first and the last sample do not overlap: 1000 of 100,000, but
  // 750 of 1500.
  const int32_t sample = std::min<int32_t>(1000, n / 2);
  if (sample <= 0) return {};
  ProtocolClient reg(1);
  if (reg.Connect("127.0.0.1", world.port()) != ClientStatus::kOk) return {};
  Bytes batch;
  Message reply;
  // Registers the handles from "from" up to but not including "to" and returns registrations per
  // second, or -1 when sending or reading fails.
  auto registerRange = [&](int32_t from, int32_t to) {
    const Clock::time_point start = Clock::now();
    for (int32_t h = from; h < to;) {
      batch.clear();
      // The last batch may be shorter: 1000 handles go out as 256, 256, 256 and 232.
      const int32_t stop = std::min(to, h + 256);
      for (int32_t i = h; i < stop; ++i) AppendMessage(Registration(i), batch);
      if (reg.SendBytes(batch) != ClientStatus::kOk) return -1.0;
      for (int32_t i = h; i < stop; ++i)
        if (reg.ReadReply(reply) != ClientStatus::kOk) return -1.0;
      h = stop;
    }
    return double(to - from) / Since(start);
  };
  // Handles from 10 up, clear of the probes' and the lockstep clients'.
  const int32_t first = 10, last = first + n - 1;
  std::printf("\nregistry: %d registrations\n", n);
  // With 100,000 registrations the three ranges are 10 to 1009, 1010 to 99009 and 99010 to 100009,
  // and only the outer two are reported. With 2 registrations the middle one is empty, which is no
  // failure.
  const double startRate = registerRange(first, first + sample);
  if (startRate < 0 || registerRange(first + sample, last + 1 - sample) < 0) return {};
  const double endRate = registerRange(last + 1 - sample, last + 1);
  if (endRate < 0) return {};
  auto query = [](ProtocolClient& c) { return c.MakeRequest(kChangeQuery); };
  std::vector<double> firstRates, lastRates, ratios;
  for (int r = 0; r < o.repeats; ++r) {
    // These clients take on identities registered above, so they only connect. The id must come
    // from the same Registration call, or the daemon would see a client it has not registered.
    ProtocolClient a(first, Registration(first).header.clientId);
    ProtocolClient b(last, Registration(last).header.clientId);
    if (a.Connect("127.0.0.1", world.port()) != ClientStatus::kOk ||
        b.Connect("127.0.0.1", world.port()) != ClientStatus::kOk)
      return {};
    const Run ra = Pipelined(world.port(), world.pid(), query, a, 64, o.seconds);
    const Run rb = Pipelined(world.port(), world.pid(), query, b, 64, o.seconds);
    if (!ra.ok || !rb.ok) return {};
    firstRates.push_back(ra.requestsPerSecond);
    lastRates.push_back(rb.requestsPerSecond);
    // Near 1 means the place in the registry does not matter; 200,000 for the first and 50,000 for
    // the last client would give 0.25.
    ratios.push_back(rb.requestsPerSecond / ra.requestsPerSecond);
  }
  const bench::Spread ratio = bench::SpreadOf(ratios);
  std::printf("  registrations/s: first %d %.0f, last %d %.0f (%.2f)\n", sample, startRate, sample,
              endRate, endRate / startRate);
  std::printf("  change query/s, pipelined: first client %.0f, last client %.0f\n",
              bench::SpreadOf(firstRates).median, bench::SpreadOf(lastRates).median);
  std::printf("  last / first: %.2f %.2f %.2f (min/med/max, goal about 1)\n", ratio.min,
              ratio.median, ratio.max);
  return {{"registrations", n},
          {"registrationsPerSecondAtStart", startRate},
          {"registrationsPerSecondAtEnd", endRate},
          {"changeQueryFirstClient", bench::ToJson(bench::SpreadOf(firstRates))},
          {"changeQueryLastClient", bench::ToJson(bench::SpreadOf(lastRates))},
          {"lastOverFirst", bench::ToJson(ratio)}};
}

// Times of the polls seen while `traffic` runs (or nothing does).
std::vector<double> PollTimes(World& world, double seconds, const std::function<void()>& traffic) {
  std::atomic<bool> done{false};
  std::thread load;
  // Without traffic no thread is started, and the joinable test at the end then skips the join.
  if (traffic)
    load = std::thread([&] {
      while (!done.load()) traffic();
    });
  std::vector<double> times;
  // The count so far is the starting point, so polls from before this call are not recorded.
  uint64_t seen = world.PollMarks();
  const Clock::time_point start = Clock::now();
  while (Since(start) < seconds) {
    const uint64_t now = world.PollMarks();
    // Sampled about every millisecond, so a time is late by roughly that much, and several polls
    // between two samples count as one.
    if (now != seen) times.push_back(Since(start));
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must be set before the join, or the load thread would not end. The join then waits for the
  // call of traffic that is still running.
  done = true;
  if (load.joinable()) load.join();
  return times;
}

// The wait before the first poll is not a gap: 12 times give 11 intervals. With fewer than two
// times there is no gap and worst stays 0, so it has to be read together with the number of
// intervals.
json Intervals(const std::vector<double>& times, int interval, const char* name) {
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  const bench::Spread s = bench::SpreadOf(gaps);
  // The promise is the interval itself: the worst gap, early or late.
  double worst = 0;
  // At an interval of 1 s, gaps of 1.05 and 0.97 are off by 0.05 and 0.03; 0.05 is kept and
  // printed as 5.0 %.
  for (double g : gaps) worst = std::max(worst, std::abs(g / interval - 1));
  std::printf("  %-34s %3zu intervals, s: %.3f %.3f %.3f (min/med/max), worst off by %.1f %%\n",
              name, gaps.size(), s.min, s.median, s.max, worst * 100);
  return {{"intervals", gaps.size()},
          {"seconds", bench::ToJson(s)},
          {"medianOverInterval", s.median / interval},
          {"worstDeviation", worst}};
}

json CadenceBenchmark(const Options& o, World& world) {
  std::printf("\ncadence: poll interval %d s, %.0f s each\n", o.pollInterval, o.cadenceSeconds);
  // Measured before the client below connects, so that no request of this benchmark falls into it.
  const json quiet =
      Intervals(PollTimes(world, o.cadenceSeconds, nullptr), o.pollInterval, "no clients");
  ProtocolClient c(4000);
  if (!Connect(c, world.port())) return {};
  // Shorter than the poll interval on purpose: if each request restarted the daemon's wait, polls
  // would come late or not at all, and the busy figures would show it.
  const auto every = std::chrono::duration<double>(0.9 * o.pollInterval);
  Clock::time_point next = Clock::now();
  // Runs on the load thread of PollTimes and uses c and next by reference; both outlive it because
  // PollTimes joins that thread before returning.
  auto sporadic = [&] {
    Message reply;
    c.Call(Request(c, 114), reply);
    // Counts on from the last due time and not from now, so the time a request takes does not
    // stretch the rhythm.
    next += std::chrono::duration_cast<Clock::duration>(every);
    std::this_thread::sleep_until(next);
  };
  const json busy = Intervals(PollTimes(world, o.cadenceSeconds, sporadic), o.pollInterval,
                              "one request every 0.9 intervals");
  return {{"pollInterval", o.pollInterval}, {"quiet", quiet}, {"sporadicTraffic", busy}};
}

std::string InstructionsBeside(const json& old, const json& now) {
  const char* key = "orvikdInstructionsPerRequest";
  if (!old.contains(key) || !now.contains(key)) return "";
  return ", " + std::to_string(old[key].get<long long>()) + " -> " +
         std::to_string(now[key].get<long long>()) + " instructions/request";
}

// "none" where no repeat's ratio was claimed.
std::string MedianRatio(const json& rate) {
  const json& ratio = rate.value("ratio", json(nullptr));
  if (!ratio.is_object()) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", ratio["median"].get<double>());
  return text;
}

void PrintBaseline(const std::string& path, const json& now) {
  std::ifstream in(path);
  json old;
  try {
    in >> old;
  } catch (const json::exception&) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return;
  }
  std::printf("\nagainst %s (median ratio then -> now)\n", path.c_str());
  for (const json& r : now.value("rate", json::array()))
    for (const json& b : old.value("rate", json::array()))
      if (b["code"] == r["code"] && b["mode"] == r["mode"])
        std::printf("  code %3d %-10s %s -> %s%s\n", r["code"].get<int>(),
                    r["mode"].get<std::string>().c_str(), MedianRatio(b).c_str(),
                    MedianRatio(r).c_str(), InstructionsBeside(b, r).c_str());
  if (now.contains("instructions") && old.contains("instructions"))
    std::printf("  classic idle poll cycle %lld -> %lld instructions\n",
                old["instructions"].value("classicIdlePollCycle", 0LL),
                now["instructions"].value("classicIdlePollCycle", 0LL));
  if (now.contains("registry") && old.contains("registry"))
    std::printf("  registry last/first %.2f -> %.2f\n",
                old["registry"]["lastOverFirst"]["median"].get<double>(),
                now["registry"]["lastOverFirst"]["median"].get<double>());
  if (now.contains("cadence") && old.contains("cadence"))
    std::printf("  cadence under traffic, worst deviation %.3f -> %.3f\n",
                old["cadence"]["sporadicTraffic"]["worstDeviation"].get<double>(),
                now["cadence"]["sporadicTraffic"]["worstDeviation"].get<double>());
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--what") {
      o.what = Split(v);
    } else if (a == "--codes") {
      o.codes.clear();
      for (const std::string& c : Split(v)) o.codes.push_back(std::atoi(c.c_str()));
    } else if (a == "--modes") {
      o.modes = Split(v);
    } else if (a == "--seconds") {
      o.seconds = std::atof(v.c_str());
    } else if (a == "--repeats") {
      o.repeats = std::atoi(v.c_str());
    } else if (a == "--cpu") {
      o.cpu = std::atoi(v.c_str());
      o.cpuGiven = true;
    } else if (a == "--client-cpus") {
      // As taskset writes them: 3,4 or 3-6.
      for (const std::string& c : Split(v)) {
        const size_t dash = c.find('-');
        const int from = std::atoi(c.c_str());
        const int to = dash == std::string::npos ? from : std::atoi(c.c_str() + dash + 1);
        for (int cpu = from; cpu <= to; ++cpu) o.clientCpus.insert(cpu);
      }
    } else if (a == "--registrations") {
      o.registrations = std::atol(v.c_str());
    } else if (a == "--poll-interval") {
      o.pollInterval = std::atoi(v.c_str());
    } else if (a == "--cadence-seconds") {
      o.cadenceSeconds = std::atof(v.c_str());
    } else if (a == "--json") {
      o.jsonPath = v;
    } else if (a == "--baseline") {
      o.baselinePath = v;
    } else if (a == "--instructions") {
      o.instructionSeconds = std::atof(v.c_str());
    } else {
      return false;
    }
  }
  for (const std::string& m : o.modes)
    if (m != "lockstep" && m != "pipelined" && m != "clients") return false;
  return o.seconds > 0 && o.repeats > 0 && o.pollInterval >= 1 && o.registrations >= 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--what rate,registry,cadence] [--codes 114,12,160]\n"
                 "  [--modes lockstep,pipelined,clients] [--seconds S] [--repeats N] [--cpu C]\n"
                 "  [--client-cpus C,D,...]\n"
                 "  [--registrations N] [--poll-interval S] [--cadence-seconds S]\n"
                 "  [--instructions S] [--json FILE] [--baseline FILE]\n",
                 argv[0]);
    return 2;
  }
  test::EnableSubreaper();
  if (o.cpu < 0 || o.cpu >= bench::ProcessorCount()) {
    std::fprintf(stderr, "processor %d does not exist\n", o.cpu);
    return 1;
  }
  // The clients and the simulator stay on the processors they inherited
  // (taskset), less the measured one, unless told: on the given ones, or
  // with --cpu on every other one.
  std::set<int> clientCpus = o.clientCpus;
  if (clientCpus.empty()) {
    clientCpus = o.cpuGiven ? bench::AllProcessors() : bench::OwnProcessors();
    clientCpus.erase(o.cpu);
  }
  if (clientCpus.empty() || clientCpus.count(o.cpu) || !bench::PinSelfTo(clientCpus)) {
    std::fprintf(stderr, "no processor apart from %d can take the clients\n", o.cpu);
    return 1;
  }
  std::string cpuList;
  for (int c : clientCpus) cpuList += (cpuList.empty() ? "" : ",") + std::to_string(c);
  std::printf("measured processes on processor %d, the load generator on %s\n", o.cpu,
              cpuList.c_str());
  json results = {{"machine", bench::MachineJson()},
                  {"options",
                   {{"seconds", o.seconds},
                    {"repeats", o.repeats},
                    {"cpu", o.cpu},
                    {"clientCpus", clientCpus},
                    {"registrations", o.registrations},
                    {"pollInterval", o.pollInterval},
                    {"cadenceSeconds", o.cadenceSeconds}}}};
  if (Has(o.what, "rate")) {
    World world;
    if (!world.Start(o, 5)) return 1;
    results["rate"] = RateBenchmark(o, world);
  }
  if (Has(o.what, "registry")) {
    World world;
    if (!world.Start(o, 5)) return 1;
    results["registry"] = RegistryBenchmark(o, world);
  }
  if (Has(o.what, "cadence")) {
    World world;
    if (!world.Start(o, o.pollInterval)) return 1;
    results["cadence"] = CadenceBenchmark(o, world);
  }
  if (!bench::WriteJson(o.jsonPath, results)) {
    std::fprintf(stderr, "cannot write %s\n", o.jsonPath.c_str());
    return 1;
  }
  if (o.instructionSeconds > 0) {
    const std::string command = "'" + test::SourcePath("bench/instructions.sh") + "' " +
                                std::to_string(o.instructionSeconds) + " --json '" + o.jsonPath +
                                "'";
    std::printf("\ninstructions per request (callgrind, %.1f s each)\n", o.instructionSeconds);
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "the callgrind run failed; the file has no instruction counts\n");
    std::ifstream in(o.jsonPath);
    try {
      in >> results;
    } catch (const json::exception&) {
      std::fprintf(stderr, "cannot read %s back\n", o.jsonPath.c_str());
    }
  }
  std::printf("\nresults in %s\n", o.jsonPath.c_str());
  if (!o.baselinePath.empty()) PrintBaseline(o.baselinePath, results);
  return 0;
}
