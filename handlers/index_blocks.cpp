/*
 * Turns database records into the two fixed-size reply blocks in two steps: the Make functions
 * copy and derive values into plain structs, and the Encode functions write those at fixed
 * offsets. The split keeps decisions such as the activity code apart from the byte layout. Output
 * arrays start zeroed, so whatever is not written reads as 0.
 */
#include "handlers/index_blocks.h"

#include <algorithm>
#include <string_view>

#include "common/bytes.h"
#include "handlers/record_lookup.h"

namespace orvik {
namespace {

// A null controller and a missing channel record both give zeros, so callers need no check of
// their own.
std::array<uint32_t, 2> ChannelValues(const ControllerRecord* c, size_t position) {
  const ChannelRecord* ch = c ? ChannelAt(*c, position) : nullptr;
  if (!ch) return {0, 0};
  return {ch->value1, ch->value2};
}

// A text field that always keeps its terminating NUL.
void TextField(ByteWriter& w, size_t offset, size_t width, std::string_view text) {
  // Cutting to width - 1 leaves the last byte of the zeroed field as the NUL: a width of 81 holds
  // at most 80 characters. The width must be at least 1, or the subtraction wraps.
  w.Text(offset, width, text.substr(0, std::min(text.size(), width - 1)));
}

// Offsets are relative to `base`. The last field ends at 151 + 4 = 155, the entry size, so entries
// adjoin without overlapping.
void EncodeDriveEntry(const DriveEntry& e, ByteWriter& w, size_t base) {
  w.U8(base + 0, e.address);
  w.U8(base + 1, e.controller);
  TextField(w, base + 2, kDriveText2Width, e.text2);
  TextField(w, base + 83, kDriveText3Width, e.text3);
  w.U32(base + 124, e.transferMode);
  w.U32(base + 128, e.state);
  w.U32(base + 132, e.size);
  w.U8(base + 136, e.flags[0]);
  w.U8(base + 137, e.flags[1]);
  w.U8(base + 138, e.flags[2]);
  w.U32(base + 139, e.channelValues[0]);
  w.U32(base + 143, e.channelValues[1]);
  w.U32(base + 147, e.adapterValue1);
  w.U32(base + 151, e.adapterValue2);
}

DriveEntry MakeDriveEntry(const PhysicalDriveRecord& d) {
  DriveEntry e;
  const ControllerRecord* c = d.controller;
  const uint32_t number = c ? c->number : 0;
  // Controller 1, channel 1, device 3 gives 32 + 16 + 3 = 51. The cast keeps the low byte, so from
  // controller 8 on (8 * 32 = 256) addresses repeat.
  e.address = uint8_t(number * 32 + uint32_t(d.channel) * 16 + d.device);
  e.controller = uint8_t(number);
  e.text2 = d.text2;
  e.text3 = d.text3;
  e.transferMode = d.transferMode;
  e.state = d.state;
  e.size = d.size;
  e.flags = d.driverFlags;
  // Drives on other channels keep the zeros from the struct's defaults.
  if (d.channel == 0 || d.channel == 1) e.channelValues = ChannelValues(c, d.channel);
  if (c) {
    e.adapterValue1 = c->adapterValue1;
    e.adapterValue2 = c->adapterValue2;
  }
  return e;
}

}  // namespace

std::array<uint8_t, kControllerBlockSize> EncodeControllerBlock(const ControllerBlock& b) {
  std::array<uint8_t, kControllerBlockSize> out{};
  ByteWriter w(out);
  w.U16(0, b.number);
  w.U32(2, b.channel0[0]);
  w.U32(6, b.channel0[1]);
  w.U32(10, b.channel1[0]);
  w.U32(14, b.channel1[1]);
  w.U32(18, b.adapterValue1);
  w.U16(22, b.adapterValue2);
  w.U16(24, b.version1);
  w.U16(26, b.version2);
  w.U32(28, b.version3);
  w.U16(32, b.adapterValue3);
  w.U16(34, b.pciDeviceId);
  w.U8(36, b.pciBus);
  w.U8(37, b.pciDevice);
  w.U8(38, b.pciFunction);
  return out;
}

std::array<uint8_t, kLogicalDriveBlockSize> EncodeLogicalDriveBlock(const LogicalDriveBlock& b) {
  std::array<uint8_t, kLogicalDriveBlockSize> out{};
  ByteWriter w(out);
  // The block has room for four entries; a longer list would be written past its end. The capped
  // number is also the one reported at offset 18.
  const size_t entries = std::min(b.drives.size(), kMaxDriveEntries);
  w.U8(0, b.driverVersion1);
  w.U8(1, b.driverVersion2);
  w.U32(2, b.size);
  w.U32(6, b.kind);
  w.U32(10, b.stripe);
  w.U32(14, b.drivesPerSpan);
  w.U32(18, uint32_t(entries));
  w.U32(22, b.size);
  w.U32(26, b.activity);
  w.U32(30, 0);
  w.U32(34, b.number);
  for (size_t i = 0; i < entries; ++i)
    EncodeDriveEntry(b.drives[i], w, kDriveEntriesOffset + kDriveEntrySize * i);
  return out;
}

ControllerBlock MakeControllerBlock(const ControllerRecord& c) {
  ControllerBlock b;
  b.number = uint16_t(c.number);
  b.channel0 = ChannelValues(&c, 0);
  b.channel1 = ChannelValues(&c, 1);
  b.adapterValue1 = c.adapterValue1;
  b.adapterValue2 = c.adapterValue2;
  // The three version fields come from adapter values 7, 8 and 9.
  b.version1 = c.adapterValue7;
  b.version2 = c.adapterValue8;
  b.version3 = c.adapterValue9;
  b.adapterValue3 = c.adapterValue3;
  b.pciDeviceId = c.pciDeviceId;
  b.pciBus = uint8_t(c.pciBusNumber);
  b.pciDevice = c.pciDeviceNumber;
  b.pciFunction = c.pciFunctionNumber;
  return b;
}

LogicalDriveBlock MakeLogicalDriveBlock(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  LogicalDriveBlock b;
  b.driverVersion1 = uint8_t(db.driverVersion.majorVersion);
  b.driverVersion2 = uint8_t(db.driverVersion.minorVersion);
  b.size = ld.size;
  b.kind = ld.kind;
  // A stripeSize of 64 is reported as 128; kinds other than RAID 0 and RAID 10 report 0 even if
  // the record holds a stripe size.
  b.stripe = (ld.kind == kKindRaid0 || ld.kind == kKindRaid10) ? ld.stripeSize * 2 : 0;
  b.drivesPerSpan = ld.drivesPerSpan;
  // The order sets the precedence: with a rebuild and a check both flagged, 3 is reported. The
  // plain state appears only when none of the three runs.
  if (ld.rebuildRunning != 0)
    b.activity = 3;
  else if (ld.checkRunning != 0)
    b.activity = 4;
  else if (ld.initRunning != 0)
    b.activity = 5;
  else
    b.activity = ld.state;
  b.number = ld.number;
  // Links without a drive are skipped and do not use up one of the four places, so entries stay
  // contiguous, and entry i need not be the i-th link.
  for (const DriveLink* m = ld.members.head(); m && b.drives.size() < kMaxDriveEntries; m = m->next)
    if (m->drive) b.drives.push_back(MakeDriveEntry(*m->drive));
  return b;
}

}  // namespace orvik
