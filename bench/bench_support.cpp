/*
 * Helpers for benchmarks: they pin threads to processors, read the kernel's CPU times from /proc,
 * and reduce samples to figures written as JSON. Linux keeps affinity and run time per thread, so
 * the calls that take a process go through its task list. That list is a snapshot, and threads may
 * start or end while it is being used.
 */
#include "bench/bench_support.h"

#include <dirent.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/regular_file.h"

namespace orvik::bench {
namespace {

// An empty result means the task directory could not be opened, for example because the process
// has ended.
std::vector<pid_t> Threads(pid_t pid) {
  std::vector<pid_t> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.push_back(pid_t(std::atol(e->d_name)));
  ::closedir(d);
  return out;
}

}  // namespace

int ProcessorCount() { return int(::sysconf(_SC_NPROCESSORS_ONLN)); }

bool PinProcess(pid_t pid, int cpu) {
  if (cpu < 0 || cpu >= ProcessorCount()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  const std::vector<pid_t> threads = Threads(pid);
  bool ok = !threads.empty();
  // The call stands before `&& ok` so that a failure does not keep the remaining threads from
  // being pinned.
  for (pid_t t : threads) ok = ::sched_setaffinity(t, sizeof set, &set) == 0 && ok;
  return ok;
}

bool PinSelfTo(const std::set<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // All numbers are checked before the first thread is pinned, so a bad one changes nothing.
  for (int c : cpus) {
    if (c < 0 || c >= ProcessorCount()) return false;
    CPU_SET(c, &set);
  }
  if (cpus.empty()) return false;
  bool ok = true;
  for (pid_t t : Threads(::getpid())) ok = ::sched_setaffinity(t, sizeof set, &set) == 0 && ok;
  return ok;
}

std::set<int> OwnProcessors() {
  std::set<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process 0 means the calling thread, so this is its own mask and not that of the other threads.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < ProcessorCount(); ++c)
    if (CPU_ISSET(c, &set)) out.insert(c);
  return out;
}

std::set<int> AllProcessors() {
  std::set<int> out;
  for (int c = 0; c < ProcessorCount(); ++c) out.insert(c);
  return out;
}

// Returns -1 when no thread is found. Threads that have ended are no longer counted, so the total
// can fall between two calls.
int64_t CpuNanoseconds(pid_t pid) {
  const std::vector<pid_t> threads = Threads(pid);
  if (threads.empty()) return -1;
  int64_t total = 0;
  for (pid_t t : threads) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(t) + "/schedstat");
    int64_t ns = 0;
    // The first number is the time spent running; a thread whose file cannot be read adds nothing.
    if (in >> ns) total += ns;
  }
  return total;
}

ThreadTime OwnThreadTime() {
  ThreadTime t;
  std::ifstream in("/proc/thread-self/schedstat");
  in >> t.running >> t.waiting;
  return t;
}

// Takes a copy because it sorts. For 4, 1, 3, 2 the sorted middle pair is 2 and 3, so the median
// is 2.5; no samples give a default Spread.
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  const size_t m = v.size() / 2;
  s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  return s;
}

nlohmann::json ToJson(const Spread& s) {
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}};
}

nlohmann::json MachineJson() {
  utsname u{};
  ::uname(&u);
  return {{"processors", ProcessorCount()}, {"kernel", u.release}, {"host", u.nodename}};
}

bool WriteJson(const std::string& path, const nlohmann::json& j) {
  const std::string text = j.dump(2) + "\n";
  // The replacing call returns 0 on success, which becomes true here.
  return ReplaceFileAtomically(path, text.data(), text.size()) == 0;
}

}  // namespace orvik::bench
