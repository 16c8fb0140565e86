#include "driver/mp133/mp133_initialization.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "database/drive_selection.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_initialization_zero_fill.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

constexpr const char* kWord = "Initialization";

}  // namespace

// One KiB is two sectors, widened to 64 bits first because doubling a large 32-bit size would
// overflow. Fast with 1000000 KiB gives 204800 rather than 2000000; 50000 KiB gives 100000 either
// way.
uint64_t InitializationSectors(uint32_t sizeKiB, bool fast) {
  uint64_t total = uint64_t(sizeKiB) * 2;
  return fast && total > kFastInitializationSectors ? kFastInitializationSectors : total;
}

int Mp133Initialization::StartInitialization(LogicalDriveRecord& ld, bool full) {
  if (ld.kind == SPARE_POOL_KIND || ld.number >= kOperationSlots) return -1;
  // One worker per slot: a rebuild or check keeps it.
  if (!slots_.Idle(ld.number) || ld.initRunning != 0) return -1;
  ld.initFast = full ? 0 : 1;
  OperationSlot& slot = slots_[ld.number];
  // The slot must be filled in before the launch: the worker's loop runs only while runFlag is 1,
  // and a started flag left true would end the wait below too early.
  slot.runFlag.store(1);
  slot.kind.store(WorkerKind::kInitialization);
  slot.started.store(false);
  const uint32_t number = ld.number;
  if (!slots_.Launch(number, [this, number] { InitializationThread(number); })) {
    slots_.MarkIdle(number);
    return -1;
  }
  CallerLock held(slots_.lock());
  // Either condition ends the wait, but only started means success. A worker that finds no record
  // leaves without setting it.
  slots_.Wait(held.get(), [&] { return slot.started.load() || slot.runFlag.load() != 1; });
  return slot.started.load() ? 0 : -1;
}

int Mp133Initialization::StopInitialization(LogicalDriveRecord& ld) {
  if (ld.number >= kOperationSlots) return -1;
  OperationSlot& slot = slots_[ld.number];
  // A second stop also gets -1, because the first has already cleared runFlag.
  if (slot.kind.load() != WorkerKind::kInitialization || slot.runFlag.load() != 1) return -1;
  CallerLock held(slots_.lock());
  // The worker looks at runFlag between blocks, so a write under way is finished first.
  slot.runFlag.store(0);
  slots_.Notify();
  slots_.Wait(held.get(), [&] { return slot.opStep.load() == 0; });
  return 0;
}

void Mp133Initialization::InitializationThread(uint32_t number) {
  OperationSlot& self = slots_[number];
  std::unique_lock<DatabaseMutex> held(slots_.lock());
  self.opStep.store(1);
  LogicalDriveRecord* ld = db_.FindLogicalDrive(number);
  if (!ld) {
    slots_.MarkIdle(number);
    return;
  }
  const uint64_t total = InitializationSectors(ld->size, ld->initFast != 0);
  const std::string name = LogicalDriveDisplayName(*ld);
  const std::string disk = ld->DevicePath().empty() ? "" : env_.Map(ld->DevicePath());
  ld->operationStart = time_t(env_.clock().WallSeconds());
  ld->initRunning = 1;
  if (ActivityLog* a = services_.activityLog)
    a->AppendActivityRecord(number, ACTIVITY_INIT_STARTED);
  log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s was started on %s", kWord,
                  name.c_str());
  if (EventRing* events = services_.events)
    PostOperationEvent(*events, {OperationKind::kInitialization, OperationPhase::kStarted, number});
  self.started.store(true);
  slots_.Notify();

  const uint64_t blockSectors = std::max<uint64_t>(tuning_.initBlockBytes / kSectorBytes, 1);
  ZeroFill fill(size_t(blockSectors * kSectorBytes));
  held.unlock();
  bool ok = !disk.empty() && fill.Open(disk);
  held.lock();
  End end = ok ? End::kStopped : End::kWriteFailed;
  uint64_t done = 0;
  while (ok && self.runFlag.load() == 1) {
    ld = db_.FindLogicalDrive(number);
    if (!ld || ld->state != kLogicalDriveOptimal) {
      end = End::kAborted;
      break;
    }
    // The last block ends with the logical drive.
    const uint64_t chunk = std::min(blockSectors, total - done);
    held.unlock();
    ok = fill.Write(done * kSectorBytes, chunk * kSectorBytes);
    if (ok && done + chunk == total) ok = fill.Flush();
    held.lock();
    if (!ok) {
      end = End::kWriteFailed;
      break;
    }
    done += chunk;
    if ((ld = db_.FindLogicalDrive(number)) && services_.progressLock)
      SetOperationProgress(*services_.progressLock, *ld,
                           uint32_t(total == 0 ? 100 : done * 100 / total));
    if (done == total) {
      end = End::kCompleted;
      break;
    }
  }
  if (end == End::kWriteFailed)
    log_.LogMessage(kMp133Module, __LINE__, SEVERITY_ERROR, "%s of %s failed: %s", kWord,
                    name.c_str(), disk.empty() ? "no disk known" : fill.error().c_str());
  held.unlock();
  fill.Close();
  held.lock();
  Report(number, end);
  slots_.MarkIdle(number);
}

void Mp133Initialization::Report(uint32_t number, End end) {
  LogicalDriveRecord* ld = db_.FindLogicalDrive(number);
  const std::string name =
      ld ? LogicalDriveDisplayName(*ld) : "Logical Drive#" + std::to_string(number);
  const char* text = "%s aborted on %s";
  uint8_t code = ACTIVITY_INIT_ABORTED;
  OperationPhase phase = OperationPhase::kAborted;
  std::array<uint32_t, 3> result = {2, 0, 0};
  if (end == End::kStopped) {
    text = "%s stopped on %s";
    code = ACTIVITY_INIT_STOPPED;
    phase = OperationPhase::kStopped;
  } else if (end == End::kCompleted) {
    text = "%s completed successfully on %s";
    code = ACTIVITY_INIT_COMPLETED;
    phase = OperationPhase::kCompleted;
    result = {1, 0, 0};
  }
  if (ActivityLog* a = services_.activityLog) a->AppendActivityRecord(number, code);
  log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, text, kWord, name.c_str());
  if (EventRing* events = services_.events)
    PostOperationEvent(*events, {OperationKind::kInitialization, phase, number});
  if (ld) {
    ld->lastResult = result;
    ld->initRunning = 0;
    ld->operationStart = 0;
  }
}

}  // namespace orvik
