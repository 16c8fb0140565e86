/*
 * Converts the spare table between its struct and its block, using the same drive-entry functions
 * as the configuration table's slots.
 */
#include "driver/classic/wire/classic_spare_table.h"

namespace orvik::classic {

Bytes EncodeSpareTable(const SpareTable& t) {
  Bytes out(kSpareTableSize, 0);
  ByteWriter w(out);
  w.U8(0, t.count);
  // Every entry is written, whatever the count says; the count itself is stored as given, with no
  // clamping.
  for (size_t i = 0; i < kSpareEntries; ++i)
    PutDriveEntry(w, kSpareEntryOffset + kDriveEntrySize * i, t.entries[i]);
  return out;
}

std::optional<SpareTable> DecodeSpareTable(std::span<const uint8_t> block) {
  if (block.size() < kSpareTableSize) return std::nullopt;
  ByteView v(block);
  SpareTable t;
  t.count = v.U8(0);
  for (size_t i = 0; i < kSpareEntries; ++i)
    t.entries[i] = GetDriveEntry(v, kSpareEntryOffset + kDriveEntrySize * i);
  return t;
}

}  // namespace orvik::classic
