/*
 * Converts the configuration table between its raw bytes and ConfigTable, leaving the drive slots
 * to PutDriveEntry and GetDriveEntry. Both decoders run the same template and differ only in how
 * many entries and slots they ask for: one takes the whole table, the other what the counts in the
 * block admit. The encoder writes all entries and slots, whatever the counts say.
 */
#include "driver/classic/wire/classic_config_table.h"

namespace orvik::classic {

Bytes EncodeConfigTable(const ConfigTable& t) {
  // The zero fill supplies header byte 3 and bytes 4-7 of each entry, which no write below
  // touches.
  Bytes out(kConfigTableSize, 0);
  ByteWriter w(out);
  w.U8(0, t.entryCount);
  w.U8(1, t.ircdMajorDigit);
  w.U8(2, t.ircdMinorDigit);
  for (size_t k = 0; k < kLogicalDriveEntries; ++k) {
    const LogicalDriveEntry& e = t.entries[k];
    size_t o = kLogicalDriveEntryOffset + kLogicalDriveEntrySize * k;
    w.U32(o + 0, e.kind);
    w.U32(o + 8, e.stripeSectors);
    w.U32(o + 12, e.driverValue);
    w.I32(o + 16, e.slotCount);
    w.U32(o + 20, e.sizeSectors);
    w.I32(o + 24, e.id);
    for (size_t s = 0; s < kDriveSlots; ++s)
      PutDriveEntry(w, o + kSlotOffset + kDriveEntrySize * s, e.slots[s]);
  }
  return out;
}

namespace {

// The header and the first `entries` entries with their first `slots(e)`
// slots: one decoding for the whole table and for the part a poll uses.
template <typename SlotCount>
void DecodeEntries(const ByteView& v, ConfigTable& t, size_t entries, SlotCount slots) {
  t.entryCount = v.U8(0);
  t.ircdMajorDigit = v.U8(1);
  t.ircdMinorDigit = v.U8(2);
  for (size_t k = 0; k < entries; ++k) {
    LogicalDriveEntry& e = t.entries[k];
    size_t o = kLogicalDriveEntryOffset + kLogicalDriveEntrySize * k;
    e.kind = v.U32(o + 0);
    e.stripeSectors = v.U32(o + 8);
    e.driverValue = v.U32(o + 12);
    e.slotCount = v.I32(o + 16);
    e.sizeSectors = v.U32(o + 20);
    e.id = v.I32(o + 24);
    // The slot count is asked for only now because the used-part decoder derives it from
    // e.slotCount; before that field is read, it would still be the value left in `e`.
    for (size_t s = 0, n = slots(e); s < n; ++s)
      e.slots[s] = GetDriveEntry(v, o + kSlotOffset + kDriveEntrySize * s);
  }
}

}  // namespace

std::optional<ConfigTable> DecodeConfigTable(std::span<const uint8_t> block) {
  if (block.size() < kConfigTableSize) return std::nullopt;
  std::optional<ConfigTable> t(std::in_place);
  DecodeEntries(ByteView(block), *t, kLogicalDriveEntries,
                [](const LogicalDriveEntry&) { return kDriveSlots; });
  return t;
}

bool DecodeUsedConfigTable(std::span<const uint8_t> block, ConfigTable& out) {
  if (block.size() < kConfigTableSize) return false;
  const ByteView v(block);
  // The count comes from the block because out.entryCount still holds its old value here. A count
  // byte of 200 decodes 16 entries.
  DecodeEntries(v, out, ClampCount(v.U8(0), kLogicalDriveEntries),
                [](const LogicalDriveEntry& e) { return e.UsableSlotCount(); });
  return true;
}

}  // namespace orvik::classic
