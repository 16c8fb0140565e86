#include "driver/mp/wire/mp_configuration.h"

namespace orvik::mp {
namespace {

constexpr size_t kLogicalDriveEntriesOffset = 3;
constexpr size_t kMemberSlotsOffset = 28;
constexpr size_t kConfigurationSize =
    kLogicalDriveEntriesOffset + kMaxLogicalDrives * kLogicalDriveEntrySize;

size_t EntryOffset(size_t i) { return kLogicalDriveEntriesOffset + kLogicalDriveEntrySize * i; }
// Relative to the start of an entry, not of the payload.
size_t SlotOffset(size_t l) { return kMemberSlotsOffset + kDriveRecordSize * l; }

}  // namespace

Bytes EncodeConfiguration(const Configuration& c) {
  Bytes out(kConfigurationSize, 0);
  ByteWriter w(out);
  w.U8(0, c.count);
  w.U8(1, c.majorDigit);
  w.U8(2, c.minorDigit);
  // Every entry is written, whatever count says, and so is every slot regardless of slotCount.
  for (size_t i = 0; i < kMaxLogicalDrives; ++i) {
    const LogicalDriveEntry& e = c.entries[i];
    std::span<uint8_t> entry =
        std::span<uint8_t>(out).subspan(EntryOffset(i), kLogicalDriveEntrySize);
    ByteWriter ew(entry);
    // Bytes 4 to 7 of an entry are not written and stay 0.
    ew.U32(0, e.kind);
    ew.U32(8, e.stripeSectors);
    ew.U32(12, e.driverValue);
    ew.U32(16, e.slotCount);
    ew.U32(20, e.sectors);
    ew.U32(24, e.number);
    for (size_t l = 0; l < kMaxMemberSlots; ++l)
      EncodeDriveRecord(e.slots[l], entry.subspan(SlotOffset(l)));
  }
  return out;
}

std::optional<Configuration> DecodeConfiguration(std::span<const uint8_t> reply) {
  if (reply.size() < kConfigurationSize) return std::nullopt;
  ByteView v(reply);
  Configuration c;
  c.count = v.U8(0);
  c.majorDigit = v.U8(1);
  c.minorDigit = v.U8(2);
  for (size_t i = 0; i < kMaxLogicalDrives; ++i) {
    std::span<const uint8_t> entry = reply.subspan(EntryOffset(i), kLogicalDriveEntrySize);
    ByteView ev(entry);
    LogicalDriveEntry& e = c.entries[i];
    e.kind = ev.U32(0);
    e.stripeSectors = ev.U32(8);
    e.driverValue = ev.U32(12);
    e.slotCount = ev.U32(16);
    e.sectors = ev.U32(20);
    e.number = ev.U32(24);
    for (size_t l = 0; l < kMaxMemberSlots; ++l)
      e.slots[l] = *DecodeDriveRecord(entry.subspan(SlotOffset(l)));
  }
  return c;
}

}  // namespace orvik::mp
