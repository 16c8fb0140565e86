// Filling the configuration database through the driver facade and keeping
// it in step: the first build, the refresh after drive changes, the recreate
// after a configuration change, and the clear.
//
// Locking: every call expects the caller to hold the database lock
// (ConfigDatabase::mutex()), except RunFirstBuild, which takes it itself.
// Memory exhaustion is reported by whoever asked for the record and ends
// the process through the exit request of the driver's services; the
// sequence then stops with -1.
#pragma once

#include <atomic>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"

namespace orvik {

class DatabaseBuilder final {
 public:
  DatabaseBuilder(ConfigDatabase& database, DriverFacade& driver, DaemonFlags& flags)
      : database_(database), driver_(driver), flags_(flags) {}

  // Versions, features, controllers, logical drives, physical drives in
  // this order; the event-log collection when the driver has an
  // information block; then databaseValid. Done, or the first failure
  // (what was read so far stays).
  DriverResult BuildDatabase();
  // The database thread's build: under the lock, then databaseReady
  // whatever the result. Returns the build's result.
  DriverResult RunFirstBuild();
  // After drive changes: the drive rescan under IRCD 3, else the two
  // drive-change checks; the SMART check; then configRefreshed.
  void RefreshDatabase();
  // Refreshes run so far, whoever asked for them.
  int refreshes() const { return refreshes_.load(); }
  // After a configuration change: logical and physical drives are read
  // anew, controllers stay. Done, or the first failure, with
  // databaseValid left clear and the lists as far as they got.
  //
  // `keepOperations` (after the driver stopped answering and came back): a
  // rebuild or check that ran before and that the driver no longer shows
  // stays marked as running, with its pairs, so that the next poll cycle
  // reports its end from the driver's last progress; the logical drives and
  // drives keep the states last seen, so that the next poll cycle reports
  // what changed meanwhile.
  DriverResult RecreateDatabase(bool keepOperations = false);
  // After the driver stopped answering and came back: the recreate that
  // keeps operations, or the whole build when not even the controllers
  // had been read.
  DriverResult ReadAgainAfterDriverReturned();
  // Logical drives, spans and physical drives; with `all` the controllers
  // too (shutdown only).
  void ClearDatabase(bool all);

 private:
  ConfigDatabase& database_;
  DriverFacade& driver_;
  DaemonFlags& flags_;
  std::atomic<int> refreshes_{0};
};

}  // namespace orvik
