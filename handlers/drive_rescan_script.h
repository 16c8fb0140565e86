// Makes the operating system's SCSI layer look at the RAID driver's disks
// again after a configuration change, so that added, removed or resized
// logical drives show up as they now are.
//
// The daemon carries its own shell script. It is written to a file created
// exclusively in the temporary directory (unpredictable name, mode 0600),
// run as `sh FILE -r` with its output discarded, waited for, and removed.
// With -r the script walks every SCSI host adapter under /proc/scsi and, on
// channel 0, ids 0 to 7, LUN 0, removes and re-adds a device that is listed
// in /proc/scsi/scsi and adds one that is not, then prints how many came and
// went. Under ORVIK_ROOT both paths and the temporary directory are taken
// below the root, so the machine's SCSI layer is never touched.
#pragma once

#include <string>

#include "platform/env.h"

namespace orvik {

// Runs the script and returns when it has ended; when its file cannot be
// created nothing else happens.
void RunDriveRescanScript(Env& env);

// The script for the /proc/scsi directory at `procScsiDir`.
std::string DriveRescanScriptText(const std::string& procScsiDir);

}  // namespace orvik
