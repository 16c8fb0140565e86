// Initialization throughput: the MP133 backend's zero-fill of a logical
// drive against `dd if=/dev/zero of=F bs=1M conv=fsync` writing the same
// amount to the same kind of file, side by side in one run, and once with
// one shell and one dd per 32 KiB block as a slow reference.
//
//   orvik_init_throughput [MiB] [rounds] [--json FILE]   (defaults: 100, the fast kind; 5)
//
// Each round writes into a fresh sparse file of the size in a temporary
// directory below $TMPDIR (or /tmp), the two alternating; the median round
// of each counts, with the spread beside it (a best round tells how lucky
// a run was, not how fast the path is).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "database/config_database.h"
#include "driver/driver_services.h"
#include "driver/mp133/mp133_initialization.h"
#include "driver/shared/operation_slots.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

bool FreshFile(const std::string& path, uint64_t bytes) {
  std::filesystem::remove(path);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(bytes)) == 0;
  ::close(fd);
  return ok;
}

// Runs argv without a shell of ours; true on exit status 0.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The daemon's own path: a database with one logical drive whose disk is
// the file, and its initialization worker from start to end.
double Initialization(const std::string& root, uint64_t mib) {
  orvik::Env env(orvik::EnvSettings{root, "unix:" + root + "/none.sock", "file:" + root + "/wall",
                                    "file:" + root + "/syslog"});
  orvik::MessageLog log(env);
  orvik::ActivityLog activity(env.paths(), nullptr);
  orvik::EventRing events;
  orvik::ProgressLock progress;
  orvik::DaemonFlags flags;
  orvik::ConfigDatabase db(flags);
  auto record = db.NewRecord<orvik::LogicalDriveRecord>();
  record->number = 0;
  record->kind = orvik::kKindRaid1;
  record->size = uint32_t(mib * 1024);
  record->SetDevicePath("/dev/sdz");
  orvik::LogicalDriveRecord* ld = db.AddLogicalDrive(std::move(record));
  const orvik::DriverServices services =
      orvik::WireDriverServices(db, events, activity, progress, nullptr, {});
  orvik::OperationSlots slots;
  slots.UseLock(db.mutex());
  orvik::OperationTuning tuning;
  orvik::Mp133Initialization init(slots, db, services, log, env, tuning);

  auto start = Clock::now();
  std::unique_lock<orvik::DatabaseMutex> held(db.mutex());
  if (init.StartInitialization(*ld, true) != 0) return -1;
  slots.Wait(held, [&] { return slots[0].opStep.load() == 0; });
  double s = Seconds(start);
  bool ok = ld->lastResult[0] == 1;
  held.unlock();
  slots.StopAll();
  return ok ? s : -1;
}

double Dd(const std::string& file, uint64_t mib) {
  auto start = Clock::now();
  if (!Run({"dd", "if=/dev/zero", "of=" + file, "bs=1M", "count=" + std::to_string(mib),
            "conv=fsync"}))
    return -1;
  return Seconds(start);
}

// One shell and one dd for every 32 KiB: what a zero-fill costs when every
// block starts programs.
double DdPerBlock(const std::string& file, uint64_t mib) {
  const uint64_t blocks = mib * 32;
  auto start = Clock::now();
  for (uint64_t b = 0; b < blocks; ++b) {
    std::string command = b == 0
                              ? "dd if=/dev/zero of=" + file + " bs=32768 count=1 1>/dev/null 2>&1"
                              : "dd seek=" + std::to_string(b) + " if=/dev/zero of=" + file +
                                    " bs=32768 count=1 1>/dev/null 2>&1";
    Run({"sh", "-c", command});
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string jsonPath;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--json") && i + 1 < argc)
      jsonPath = argv[++i];
    else
      positional.push_back(argv[i]);
  }
  const uint64_t mib =
      positional.size() > 0 ? std::strtoull(positional[0].c_str(), nullptr, 10) : 100;
  const int rounds = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 5;
  if (mib == 0 || rounds <= 0 || positional.size() > 2) {
    std::fprintf(stderr, "usage: %s [MiB] [rounds] [--json FILE]\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvik-init-bench-XXXXXX";
  if (!::mkdtemp(root.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::create_directories(root + "/dev");
  std::filesystem::create_directories(root + "/usr/sbin");
  std::filesystem::create_directories(root + "/var/log");
  const std::string disk = root + "/dev/sdz";
  const uint64_t bytes = mib << 20;

  std::vector<double> ours, dd, ratios;
  for (int r = 0; r < rounds; ++r) {
    if (!FreshFile(disk, bytes)) return 1;
    double a = Initialization(root, mib);
    if (!FreshFile(disk, bytes)) return 1;
    double b = Dd(disk, mib);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a run failed (initialization %.3f, dd %.3f)\n", a, b);
      return 1;
    }
    std::printf("round %d: initialization %.3f s, dd %.3f s\n", r + 1, a, b);
    ours.push_back(a);
    dd.push_back(b);
    ratios.push_back(b / a);
  }
  if (!FreshFile(disk, bytes)) return 1;
  double perBlock = DdPerBlock(disk, mib);
  std::filesystem::remove_all(root);

  auto rate = [&](double s) { return double(mib) / s; };
  const orvik::bench::Spread a = orvik::bench::SpreadOf(ours), b = orvik::bench::SpreadOf(dd);
  const orvik::bench::Spread r = orvik::bench::SpreadOf(ratios);
  std::printf("%llu MiB, median of %d rounds (slowest .. fastest):\n", (unsigned long long)mib,
              rounds);
  std::printf("  initialization (1 MiB writes, fdatasync)  %8.1f MiB/s (%.1f .. %.1f)\n",
              rate(a.median), rate(a.max), rate(a.min));
  std::printf("  dd bs=1M conv=fsync                        %8.1f MiB/s (%.1f .. %.1f)\n",
              rate(b.median), rate(b.max), rate(b.min));
  std::printf("  sh + dd per 32 KiB (once)                  %8.1f MiB/s\n", rate(perBlock));
  std::printf("  initialization / dd = %.2f (rounds %.2f .. %.2f; goal >= 0.90)\n", r.median, r.min,
              r.max);
  if (!jsonPath.empty()) {
    const nlohmann::json j = {{"machine", orvik::bench::MachineJson()},
                              {"mebibytes", mib},
                              {"rounds", rounds},
                              {"initializationSeconds", orvik::bench::ToJson(a)},
                              {"ddSeconds", orvik::bench::ToJson(b)},
                              {"perBlockSeconds", perBlock},
                              {"ddOverInitialization", orvik::bench::ToJson(r)}};
    if (!orvik::bench::WriteJson(jsonPath, j)) return 1;
  }
  return 0;
}
