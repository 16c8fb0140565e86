// Test support for the monitor's tests: a database built by hand, the
// message log captured in a file, and the driver facade on the recording
// backend (the MP generation's slot, calls named by record) with the
// database builder, as the daemon wires them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/config_database.h"
#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "driver/testing/recording_backend.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "tests/harness/harness.h"

namespace orvik::test {

class MonitorWorld {
 public:
  // No descriptor of the process: the driver is the recording backend.
  static constexpr int kFakeFd = 7;

  MonitorWorld() {
    std::filesystem::create_directories(root / "var/log");
    env = std::make_unique<Env>(EnvSettings{root.path(), "", "", "file:" + (root / "syslog")});
    log = std::make_unique<MessageLog>(*env);
    activityLog = std::make_unique<ActivityLog>(env->paths(), log.get());
    facade = std::make_unique<DriverFacade>(*env, *log, flags);
    builder = std::make_unique<DatabaseBuilder>(db, *facade, flags);
    backend = &OpenRecordingBackend(*facade, kFakeFd);
    backend->namesRecords = true;
    // A rebuild start is refused unless a test lets the driver take it.
    backend->results["StartRebuild"] = -1;
    backend->info = DriverInfo{};
    backend->reopenedFd = kFakeFd;
    facade->Connect(WireDriverServices(db, ring, *activityLog, progressLock, nullptr, {}));
    facade->SetDatabaseBuilder(builder.get());
    facade->GetDriverInfo();
    db.ircdVersion.majorVersion = 3;  // logical drives in creation order
  }
  ~MonitorWorld() { facade->handle().fd.store(-1); }

  ControllerRecord* AddController(uint32_t number, uint32_t busType = kBusParallelAta) {
    auto c = db.NewRecord<ControllerRecord>();
    c->number = number;
    c->busType = busType;
    return db.AddController(std::move(c));
  }
  PhysicalDriveRecord* AddDrive(ControllerRecord* c, uint8_t channel, uint8_t device,
                                uint16_t mediaErrors = 0) {
    auto d = db.NewRecord<PhysicalDriveRecord>();
    d->channel = channel;
    d->device = device;
    StoreU16(d->errorLog.data() + kMediaErrorCountOffset, mediaErrors);
    db.LinkDriveToController(*d, *c);
    PhysicalDriveRecord* p = db.InsertPhysicalDrive(std::move(d));
    db.NumberPhysicalDrives();
    return p;
  }
  LogicalDriveRecord* AddLogicalDrive(uint32_t number, uint32_t kind, uint32_t state) {
    auto ld = db.NewRecord<LogicalDriveRecord>();
    ld->number = number;
    ld->kind = kind;
    ld->state = state;
    return db.AddLogicalDrive(std::move(ld));
  }

  // The driver calls recorded so far that are `call`.
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : backend->calls) n += c == call;
    return n;
  }

  // Lines of the system log: "priority text".
  std::vector<std::string> Messages() const {
    return FileExists(root / "syslog") ? ReadLines(root / "syslog") : std::vector<std::string>{};
  }
  size_t CountMessages(const std::string& line) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m == line;
    return n;
  }

  TempRoot root;
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing ring;
  ProgressLock progressLock;
  std::unique_ptr<ActivityLog> activityLog;
  std::unique_ptr<DriverFacade> facade;
  std::unique_ptr<DatabaseBuilder> builder;
  RecordingBackend* backend = nullptr;
};

}  // namespace orvik::test
