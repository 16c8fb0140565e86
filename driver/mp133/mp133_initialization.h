// Initialization of a logical drive with the MP133 driver: the daemon
// zero-fills the logical drive's disk itself in a worker thread that uses
// the logical drive's operation slot. The fast kind fills only the first
// 204800 sectors.
//
// Locking: callers hold the database lock; the start and stop release it
// while they wait for the worker (see OperationSlots). The worker writes
// without the lock and takes it for every look at the records.
#pragma once

#include <cstdint>

#include "database/config_database.h"
#include "driver/driver_services.h"
#include "driver/operation_tuning.h"
#include "driver/shared/operation_slots.h"
#include "log/message_log.h"
#include "platform/env.h"

namespace orvik {

inline constexpr uint64_t kFastInitializationSectors = 204800;
inline constexpr uint64_t kSectorBytes = 512;

// Sectors the initialization of `sizeKiB` zero-fills.
uint64_t InitializationSectors(uint32_t sizeKiB, bool fast);

class Mp133Initialization {
 public:
  Mp133Initialization(OperationSlots& slots, ConfigDatabase& db, const DriverServices& services,
                      MessageLog& log, const Env& env, const OperationTuning& tuning)
      : slots_(slots), db_(db), services_(services), log_(log), env_(env), tuning_(tuning) {}

  // 0 when the worker has started (initRunning set, start reported); -1
  // when another operation holds the slot or no worker could start.
  int StartInitialization(LogicalDriveRecord& ld, bool full);
  // 0 once the worker has ended; -1 when no initialization runs.
  int StopInitialization(LogicalDriveRecord& ld);

 private:
  enum class End { kStopped, kAborted, kWriteFailed, kCompleted };

  void InitializationThread(uint32_t number);
  void Report(uint32_t number, End end);

  OperationSlots& slots_;
  ConfigDatabase& db_;
  const DriverServices& services_;
  MessageLog& log_;
  const Env& env_;
  const OperationTuning& tuning_;
};

}  // namespace orvik
