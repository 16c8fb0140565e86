// What the benchmarks share: processor pinning, CPU time from the
// scheduler's statistics, and the spread of repeated figures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace orvik::bench {

// Every thread of the process onto the one processor; false when the
// processor does not exist or a thread could not be moved. Threads started
// later inherit it from the thread that starts them.
bool PinProcess(pid_t pid, int cpu);
// Every thread of this process onto these processors; false when one of
// them does not exist or a thread could not be moved.
bool PinSelfTo(const std::set<int>& cpus);
// The processors this process may run on (what taskset gave it).
std::set<int> OwnProcessors();
std::set<int> AllProcessors();
int ProcessorCount();

// CPU time of every thread of the process so far, in nanoseconds
// (/proc/PID/task/*/schedstat); -1 when it cannot be read.
int64_t CpuNanoseconds(pid_t pid);
// The calling thread's time on a processor and ready but waiting for one,
// in nanoseconds (its schedstat): on a shared machine a load generator can
// be held up by either.
struct ThreadTime {
  int64_t running = 0;
  int64_t waiting = 0;
};
ThreadTime OwnThreadTime();

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};
Spread SpreadOf(std::vector<double> values);
nlohmann::json ToJson(const Spread& s);

// The machine as far as a later comparison needs it.
nlohmann::json MachineJson();
bool WriteJson(const std::string& path, const nlohmann::json& j);

}  // namespace orvik::bench
