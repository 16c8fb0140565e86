// The 512-byte error log a drive answers with command 4. The daemon reads
// only the media error count (u16 at 11) and passes the 13-byte entries at
// 17 + 13c on unchanged (clearing bit 7 of their first byte); the entry
// layout is the simulated firmware's:
//   0  bit 7: not yet reported; bits 0-6: error kind (1 = uncorrectable read)
//   1  u32 LBA of the error        5  u32 time stamp (simulator seconds)
//   9  u8 ATA status (0x51)        10 u8 ATA error (0x40)     11-12 zero
// Log bytes 0-10: u32 position code at 0, u32 total errors at 4 (the same
// as the count, not capped at 65535), the rest zero.
#pragma once

#include "driver/shared/wire/drive_logs.h"
#include "sim/world.h"

namespace orvik::sim {

command_wire::ErrorLog BuildErrorLog(const SimDrive& drive);

}  // namespace orvik::sim
