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
// This process's threads onto every processor but these.
bool PinSelfAwayFrom(const std::set<int>& cpus);
int ProcessorCount();

// CPU time of every thread of the process so far, in nanoseconds
// (/proc/PID/task/*/schedstat); -1 when it cannot be read.
int64_t CpuNanoseconds(pid_t pid);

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
