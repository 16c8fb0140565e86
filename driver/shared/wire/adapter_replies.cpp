/*
 * Turns the adapter list and adapter status replies into structs and back, with one fixed byte
 * offset for each field. The decoders test the size first, so the reads after it stay inside the
 * reply. The encoders start from a zeroed buffer, so bytes that belong to no field go out as zero.
 */
#include "driver/shared/wire/adapter_replies.h"

namespace orvik::command_wire {
namespace {

// `o` is where the entry starts in the whole reply. The fields are packed and not in number order
// (value 3 comes after value 9), so an offset changed here must change in GetEntry too.
void PutEntry(ByteWriter& w, size_t o, const AdapterEntry& e) {
  w.U16(o + 0, e.number);
  w.U32(o + 2, e.channelValues[0][0]);
  w.U32(o + 6, e.channelValues[0][1]);
  w.U32(o + 10, e.channelValues[1][0]);
  w.U32(o + 14, e.channelValues[1][1]);
  w.U32(o + 18, e.adapterValue1);
  w.U16(o + 22, e.adapterValue2);
  w.U16(o + 24, e.adapterValue7);
  w.U16(o + 26, e.adapterValue8);
  w.U32(o + 28, e.adapterValue9);
  w.U16(o + 32, e.adapterValue3);
  w.U16(o + 34, e.pciDeviceId);
  w.U8(o + 36, e.pciBus);
  w.U8(o + 37, e.pciDevice);
  w.U8(o + 38, e.pciFunction);
}

AdapterEntry GetEntry(const ByteView& v, size_t o) {
  AdapterEntry e;
  e.number = v.U16(o + 0);
  e.channelValues[0][0] = v.U32(o + 2);
  e.channelValues[0][1] = v.U32(o + 6);
  e.channelValues[1][0] = v.U32(o + 10);
  e.channelValues[1][1] = v.U32(o + 14);
  e.adapterValue1 = v.U32(o + 18);
  e.adapterValue2 = v.U16(o + 22);
  e.adapterValue7 = v.U16(o + 24);
  e.adapterValue8 = v.U16(o + 26);
  e.adapterValue9 = v.U32(o + 28);
  e.adapterValue3 = v.U16(o + 32);
  e.pciDeviceId = v.U16(o + 34);
  e.pciBus = v.U8(o + 36);
  e.pciDevice = v.U8(o + 37);
  e.pciFunction = v.U8(o + 38);
  return e;
}

}  // namespace

Bytes EncodeAdapterList(const AdapterList& list) {
  Bytes out(kAdapterListSize, 0);
  ByteWriter w(out);
  w.U32(0, list.count);
  // All four slots are written whatever the count, so a round trip keeps entries beyond it. The
  // last one starts at 4 + 3 * 39 = 121 and ends with the reply at 160.
  for (size_t k = 0; k < kMaxAdapters; ++k) PutEntry(w, 4 + kAdapterEntrySize * k, list.entries[k]);
  return out;
}

std::optional<AdapterList> DecodeAdapterList(std::span<const uint8_t> reply) {
  if (reply.size() < kAdapterListSize) return std::nullopt;
  ByteView v(reply);
  AdapterList list;
  list.count = v.U32(0);
  for (size_t k = 0; k < kMaxAdapters; ++k)
    list.entries[k] = GetEntry(v, 4 + kAdapterEntrySize * k);
  return list;
}

Bytes EncodeAdapterStatus(const AdapterStatus& s) {
  Bytes out(kAdapterStatusSize, 0);
  ByteWriter w(out);
  // The blocks touch: logical drive 7's state fills bytes 30 to 33 and drive 0's state starts at
  // 34; activity 7 fills 94 to 97, just before the presence byte.
  for (size_t i = 0; i < kMaxLogicalDrives; ++i) {
    w.U32(2 + 4 * i, s.logicalDriveStates[i]);
    w.U32(66 + 4 * i, s.activities[i]);
  }
  for (size_t p = 0; p < kDrivesPerController; ++p) {
    w.U32(34 + 4 * p, s.driveStates[p]);
    w.U32(50 + 4 * p, s.newErrorLogEntries[p]);
  }
  w.U8(98, s.presenceBits);
  w.U32(99, s.flags);
  return out;
}

std::optional<AdapterStatus> DecodeAdapterStatus(std::span<const uint8_t> reply) {
  if (reply.size() < kAdapterStatusSize) return std::nullopt;
  ByteView v(reply);
  AdapterStatus s;
  for (size_t i = 0; i < kMaxLogicalDrives; ++i) {
    s.logicalDriveStates[i] = v.U32(2 + 4 * i);
    s.activities[i] = v.U32(66 + 4 * i);
  }
  for (size_t p = 0; p < kDrivesPerController; ++p) {
    s.driveStates[p] = v.U32(34 + 4 * p);
    s.newErrorLogEntries[p] = v.U32(50 + 4 * p);
  }
  s.presenceBits = v.U8(98);
  s.flags = v.U32(99);
  return s;
}

}  // namespace orvik::command_wire
