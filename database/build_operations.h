// What the database build asks of the driver, declared here so that the
// build needs nothing above the database; the driver facade answers it.
#pragma once

#include "database/config_database.h"

namespace orvik {

class BuildOperations {
 public:
  virtual ~BuildOperations() = default;
  virtual int GetDriverVersion(DriverVersion* out) = 0;
  virtual int GetIrcdVersion(IrcdVersion* out) = 0;
  virtual int GetControllerFeatures(ControllerFeatures* out) = 0;
  virtual int ReadControllers() = 0;
  virtual int ReadLogicalDrives() = 0;
  virtual int ReadPhysicalDrives() = 0;
  // The driver information block was read.
  virtual bool HasDriverInfo() const = 0;
  virtual void StartEventLogCollection() = 0;
  virtual void BeginDriveRescan() = 0;
  virtual void RescanPhysicalDrives() = 0;
  virtual void EndDriveRescan() = 0;
  virtual int CheckInsertedDrives() = 0;
  virtual int CheckDriveChanges() = 0;
  virtual bool CheckSmartStatus() = 0;
};

// Implemented by the database builder; the facade refreshes the database
// after operations that change which drives are spares.
class DatabaseRefresher {
 public:
  virtual ~DatabaseRefresher() = default;
  virtual int RefreshDatabase() = 0;
};

}  // namespace orvik
