/*
 * Converts the adapter list between its struct and its 212-byte block. The two helpers move one
 * 52-byte entry at a given offset and must keep matching offsets, while the public functions place
 * the entries and handle the count. Decoding refuses a short block before it reads anything.
 */
#include "driver/classic/wire/classic_adapter_list.h"

namespace orvik::classic {
namespace {

void PutEntry(ByteWriter& w, size_t o, const AdapterEntry& e) {
  w.U32(o + 4, e.channelValues[0][0]);
  w.U32(o + 8, e.channelValues[0][1]);
  w.U32(o + 12, e.channelValues[1][0]);
  w.U32(o + 16, e.channelValues[1][1]);
  w.U32(o + 20, e.adapterValue1);
  // The next field starts at 28, not 26; the skipped bytes keep the zeros the output buffer was
  // created with.
  w.U16(o + 24, e.adapterValue2);
  w.U16(o + 28, e.adapterValue7);
  w.U16(o + 30, e.adapterValue8);
  w.U32(o + 32, e.adapterValue9);
  w.U16(o + 36, e.adapterValue3);
  w.U16(o + 38, e.pciDeviceId);
  w.U8(o + 40, e.pciBus);
  w.U8(o + 41, e.pciDevice);
  w.U8(o + 42, e.pciFunction);
}

AdapterEntry GetEntry(const ByteView& v, size_t o) {
  AdapterEntry e;
  e.channelValues[0][0] = v.U32(o + 4);
  e.channelValues[0][1] = v.U32(o + 8);
  e.channelValues[1][0] = v.U32(o + 12);
  e.channelValues[1][1] = v.U32(o + 16);
  e.adapterValue1 = v.U32(o + 20);
  e.adapterValue2 = v.U16(o + 24);
  e.adapterValue7 = v.U16(o + 28);
  e.adapterValue8 = v.U16(o + 30);
  e.adapterValue9 = v.U32(o + 32);
  e.adapterValue3 = v.U16(o + 36);
  e.pciDeviceId = v.U16(o + 38);
  e.pciBus = v.U8(o + 40);
  e.pciDevice = v.U8(o + 41);
  e.pciFunction = v.U8(o + 42);
  return e;
}

}  // namespace

Bytes EncodeAdapterList(const AdapterList& list) {
  Bytes out(kAdapterListSize, 0);
  ByteWriter w(out);
  w.I32(0, list.count);
  // Writes all four entries whatever the count says; entry 3 starts at 4 + 52 * 3 = 160 and ends
  // at 212, the block's end.
  for (size_t k = 0; k < kMaxAdapters; ++k) PutEntry(w, 4 + kAdapterEntrySize * k, list.entries[k]);
  return out;
}

std::optional<AdapterList> DecodeAdapterList(std::span<const uint8_t> block) {
  if (block.size() < kAdapterListSize) return std::nullopt;
  ByteView v(block);
  AdapterList list;
  // Kept unclamped so that encoding gives back the same count; loops over the entries should use
  // UsableCount().
  list.count = v.I32(0);
  for (size_t k = 0; k < kMaxAdapters; ++k)
    list.entries[k] = GetEntry(v, 4 + kAdapterEntrySize * k);
  return list;
}

}  // namespace orvik::classic
