/*
 * Maps state codes to fixed texts through two separate switches, because the same number differs
 * by kind: 2 is Failed for a drive but Degraded for a logical drive.
 */
#include "database/state_names.h"

#include "database/records.h"

namespace orvik {

const char* DriveStateName(uint32_t state) {
  switch (state) {
    case kDriveOnline:
      return "Online";
    case kDriveCritical:
      return "Critical";
    case kDriveFailed:
      return "Failed";
    case kDriveHotSpare:
      return "Hot Spare";
    case kDriveRebuilding:
      return "Rebuilding";
    case kDriveOffline:
      return "Offline";
    case kDriveReady:
      return "Ready";
    default:
      return nullptr;
  }
}

const char* LogicalDriveStateName(uint32_t state) {
  switch (state) {
    case kLogicalDriveOptimal:
      return "Optimal";
    case kLogicalDriveCritical:
      return "Critical";
    case kLogicalDriveDegraded:
      return "Degraded";
    // Codes 3 and 15 both read as Offline, so the text cannot be turned back into the code.
    case kLogicalDriveOffline:
    case kLogicalDriveOffline15:
      return "Offline";
    default:
      return nullptr;
  }
}

}  // namespace orvik
