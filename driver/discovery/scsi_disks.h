// The SCSI disks the driver presents, as /proc/scsi/scsi lists them. A disk's
// letter (the one after "/dev/sd") is 'a' plus the number of disks listed
// before it: every "Host:" line starts a device, and a device whose "Type:"
// line is not "Direct-Access" gives its letter back.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

class MessageLog;

inline constexpr size_t kMaxVendorDisks = 32;
inline constexpr size_t kLogicalDriveDeviceSlots = 8;
inline constexpr int kMaxMappedLogicalDrive = 6;

// Entry n: the disk that presents logical drive n ("/dev/sd%c"), or empty.
using LogicalDriveDeviceTable = std::array<std::string, kLogicalDriveDeviceSlots>;

// Letters of the disks whose vendor line names `vendor`, in listing order,
// at most 32.
std::vector<char> ParseVendorDisks(std::string_view listing, std::string_view vendor);
// The logical-drive device table from the " LD n" part of those disks'
// vendor lines; n outside 0 to 6 maps nothing.
LogicalDriveDeviceTable ParseLogicalDriveDevices(std::string_view listing, std::string_view vendor);

// The same read from the file `procScsi`: the number of letters, or -1 when
// the file cannot be opened (a refusal is logged on `log` when given).
int ListVendorDisks(const std::string& procScsi, std::string_view vendor,
                    std::vector<char>* letters, MessageLog* log = nullptr);
// 0, or -1 when the file cannot be opened (the table is then all empty).
int MapLogicalDriveDevices(const std::string& procScsi, std::string_view vendor,
                           LogicalDriveDeviceTable* table, MessageLog* log = nullptr);

}  // namespace orvik
