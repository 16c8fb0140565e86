// The texts the requests describe records with. Pure functions of the
// values they show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/config_database.h"

namespace orvik {

// "%s#%ld": "Drive#3", "Controller#0".
std::string NumberedName(const char* prefix, long number);
// "%ld MB" of a size in KiB (integer division).
std::string SizeText(uint32_t kib);
// "0x%lX".
std::string HexText(uint32_t value);

// Logical drives.
std::string RaidKindText(uint32_t kind);
// The state, then ", Rebuilding" or ", Check Consistency" for a running
// rebuild or check (a rebuild wins; an initialization adds nothing).
std::string LogicalDriveStateText(const LogicalDriveRecord& ld);
// "%ld KB" for RAID 0, 1 and 10, empty for the spare pool, else "N/A".
std::string StripeText(uint32_t kind, uint32_t stripeKiB);
// The members' numbers in member order, separated by ';'.
std::string MembersText(const LogicalDriveRecord& ld);

// Physical drives.
std::string DriveStateText(uint32_t state);
std::string SmartStateText(uint8_t smartState);
std::string TransferModeText(uint32_t mode);
// Text of a drive address by the first controller's bus type: "Primary
// Master" ... "Secondary Slave" for 0 to 3 on parallel ATA ("Unknown"
// otherwise); "PORT # 0" ... "PORT # 3" for 0, 2, 4, 6 on serial ATA (empty
// otherwise).
std::string DriveAddressText(uint32_t firstBusType, int32_t address);
// A drive's name that stays with its slot (drive numbers move when drives
// come and go): "controller 0 PORT # 2", "controller 1 Primary Master".
// The label is the one DriveAddressText gives for the position.
std::string StableDriveName(long controller, const std::string& label);
// The same followed by " (serial TEXT)" where a sentence names the drive;
// just the name when the serial is empty.
std::string StableDriveNameWithSerial(long controller, const std::string& label,
                                      const std::string& serial);
// A position label as a person may type it matches when both give the same
// key: lower case, '-' and '_' as blanks, runs of blanks as one, none at
// the ends ("primary-master" and "Primary Master").
std::string LabelMatchKey(std::string_view text);

// Controllers and versions.
std::string BusTypeText(uint32_t busType);
// "%02d.%02d", with a letter for a non-zero third value (1 gives 'a').
std::string DriverVersionText(const DriverVersion& v);
// "%d.%d".
std::string IrcdVersionText(const IrcdVersion& v);
// "%d.%d.%08ld" of the controller's version triple.
std::string ControllerVersionText(const ControllerRecord& c);

}  // namespace orvik
