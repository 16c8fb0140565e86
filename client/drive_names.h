// Names for a drive on the command line. The daemon numbers drives in its
// list order, so a number moves when a drive is pulled or inserted; the
// serial and the position ("PORT # 2", "Primary Master", the words the log
// prints) stay with the disk or the slot.
//
//   3                      the daemon's current number
//   serial:WD-12345        the drive's serial (third identification text)
//   port:2                 the drive at "PORT # 2" (serial ATA)
//   pos:primary-master     the drive at "Primary Master" (any case; '-' or
//                          '_' for blanks)
//   controller:1/port:0    the same on controller 1 (needed when a position
//                          exists on several controllers)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/array_snapshot.h"
#include "protocol/drive_name.h"

namespace orvik {

// The one drive among `drives` the name fits; null with a sentence in
// `error` when none or several do.
const DriveView* ResolveDrive(const std::vector<DriveView>& drives, const DriveName& name,
                              std::string& error);

// "PORT # 2" of "PORT # 2(Controller#1)": the daemon appends the controller
// when it has several.
std::string BarePosition(const std::string& positionText);

// The name that stays with the slot: "controller 0 PORT # 2"; just
// "controller 0" when the daemon gave no position.
std::string SlotName(const DriveView& d);

// A drive as a sentence names it: the number the daemon shows now, then
// the slot and the serial, "Drive#2 at controller 0 PORT # 2 (serial
// WD-1)"; `withSerial` false leaves the serial out (one-line summaries).
std::string DriveDisplayName(const DriveView& d, bool withSerial = true);

// What a person does with a failed drive, named on the command line as
// `drive`: a sentence for refusals and the drive commands' help.
std::string FailedDriveAdvice(const std::string& drive);

}  // namespace orvik
