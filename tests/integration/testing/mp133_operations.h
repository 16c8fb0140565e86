// For tests of the background operations (MP133 and MP) on the daemon
// fixture: the fixture with short operation waits and counted refreshes,
// and the operation slots its workers run in. Header-only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "driver/mp/testing/mp_of_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/testing/mp133_of_facade.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik::test {

// The workers wait milliseconds, not seconds, between their status reads.
inline void ShortenOperationWaits(DaemonFixture& f) {
  OperationTuning timing;
  timing.stepPoll = std::chrono::milliseconds(5);
  timing.stopPoll = std::chrono::milliseconds(5);
  timing.invalidPause = std::chrono::milliseconds(5);
  f.facade().SetOperationTuning(timing);
}

inline std::unique_ptr<DaemonFixture> OperationsFixture(std::unique_ptr<DaemonFixture> f) {
  if (f->started()) ShortenOperationWaits(*f);
  return f;
}
// On a shipped scenario file, or on JSON text.
inline std::unique_ptr<DaemonFixture> OperationsFixtureFromFile(const std::string& scenario) {
  return OperationsFixture(DaemonFixture::FromScenarioFile(scenario, {true, true}));
}
inline std::unique_ptr<DaemonFixture> OperationsFixtureFromJson(const std::string& json) {
  return OperationsFixture(DaemonFixture::FromJson(json, {true, true}));
}

// The slots of the generation the fixture found.
inline OperationSlot& Slot(DaemonFixture& f, size_t i) {
  if (f.facade().handle().kind.load() == DRIVER_KIND_MP) return MpOf(f.facade()).slots()[i];
  return Mp133Of(f.facade()).slots()[i];
}
// The worker of slot i has ended (or none ran).
inline bool WorkerEnded(DaemonFixture& f, size_t i) {
  return f.Locked([&] { return Slot(f, i).opStep.load() == 0 && Slot(f, i).runFlag.load() == 0; });
}
inline bool WaitWorkerEnded(DaemonFixture& f, size_t i) {
  return f.WaitUntil([&] { return WorkerEnded(f, i); });
}

}  // namespace orvik::test
