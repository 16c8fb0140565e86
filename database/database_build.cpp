/*
 * Fills the configuration database from the driver and later brings it up to date, by a rescan in
 * place or by dropping all but the controllers and reading again. Only the first build takes the
 * database lock itself; the other paths rely on their caller holding it.
 */
#include "database/database_build.h"

#include <mutex>

namespace orvik {

int DatabaseBuilder::BuildDatabase() {
  int r = driver_.GetDriverVersion(&database_.driverVersion);
  if (r < 0) return r;
  r = driver_.GetIrcdVersion(&database_.ircdVersion);
  if (r < 0) return r;
  driver_.GetControllerFeatures(&database_.controllerFeatures);
  if ((r = driver_.ReadControllers()) < 0) return r;
  if ((r = driver_.ReadLogicalDrives()) < 0) return r;
  if ((r = driver_.ReadPhysicalDrives()) < 0) return r;
  if (driver_.driverInfo()) driver_.StartEventLogCollection();
  flags_.databaseValid.store(true);
  return 0;
}

int DatabaseBuilder::RunFirstBuild() {
  int r;
  {
    std::lock_guard<DatabaseMutex> l(database_.mutex());
    r = BuildDatabase();
  }
  // Set even when the build failed: it says the attempt is over, while databaseValid says whether
  // it succeeded.
  flags_.databaseReady.store(true);
  return r;
}

int DatabaseBuilder::RefreshDatabase() {
  flags_.databaseValid.store(false);
  if (database_.IrcdMajorIs3()) {
    driver_.BeginDriveRescan();
    driver_.RescanPhysicalDrives();
    driver_.EndDriveRescan();
  } else {
    driver_.CheckInsertedDrives();
    driver_.CheckDriveChanges();
  }
  driver_.CheckSmartStatus();
  flags_.configRefreshed.store(true);
  flags_.databaseValid.store(true);
  return 0;
}

int DatabaseBuilder::RecreateDatabase() {
  flags_.databaseValid.store(false);
  ClearDatabase(false);
  int r = driver_.ReadLogicalDrives();
  // Leaving here keeps databaseValid false, since the lists were already cleared.
  if (r < 0) return r;
  if ((r = driver_.ReadPhysicalDrives()) < 0) return r;
  driver_.CheckSmartStatus();
  flags_.configRefreshed.store(true);
  flags_.databaseValid.store(true);
  return 0;
}

void DatabaseBuilder::ClearDatabase(bool all) { database_.ClearDatabase(all); }

}  // namespace orvik
