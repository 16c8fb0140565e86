#include "driver/mp133/wire/mp133_ircd_sector.h"

#include <algorithm>

namespace orvik::mp133 {

std::optional<IrcdSector> DecodeIrcdSector(std::span<const uint8_t> bytes) {
  if (bytes.size() < kIrcdSectorSize) return std::nullopt;
  ByteView v(bytes);
  IrcdSector s;
  std::copy_n(bytes.begin(), kIrcdSectorSize, s.raw.begin());
  std::copy_n(bytes.begin(), s.signature.size(), s.signature.begin());
  s.majorDigit = v.U8(7);
  s.minorDigit = v.U8(8);
  s.entryCount = v.U8(9);
  // All eight entries are decoded whatever entryCount says. The last ends at 16 + 48 * 8 = 400,
  // short of the drive table at 406.
  for (size_t i = 0; i < kIrcdMaxEntries; ++i) {
    size_t o = kIrcdEntryOffset + kIrcdEntrySize * i;
    IrcdEntry& e = s.entries[i];
    e.stripeValue = v.U16(o);
    e.raidCode = v.U8(o + 2);
    e.state = v.U8(o + 3);
    e.drivesPerSpan = v.U8(o + 4);
    e.spanCount = v.U8(o + 5);
    for (size_t j = 0; j < 2; ++j) {
      // Span 1 of entry 0 starts at 16 + 16 + 16 = 48, and its drive codes end at 63, just before
      // entry 1.
      size_t so = o + 16 + 16 * j;
      e.spans[j].driveSectors = v.U32(so);
      e.spans[j].start = v.U32(so + 6);
      v.CopyTo(so + 12, e.spans[j].driveCodes.data(), 4);
    }
  }
  for (size_t p = 0; p < 4; ++p)
    s.driveUse[p] = v.U8(kIrcdDriveTableOffset + kIrcdDriveRecordSize * p);
  return s;
}

SectorBytes EncodeIrcdSector(const IrcdSector& s) {
  // Named fields are written over this copy, so an edit made in raw at a named offset is lost.
  SectorBytes out = s.raw;
  ByteWriter w(out.data(), out.size());
  // Byte 6 comes from signature[6] as it stands; no checksum is computed here.
  w.Copy(0, s.signature.data(), s.signature.size());
  w.U8(7, s.majorDigit);
  w.U8(8, s.minorDigit);
  w.U8(9, s.entryCount);
  for (size_t i = 0; i < kIrcdMaxEntries; ++i) {
    size_t o = kIrcdEntryOffset + kIrcdEntrySize * i;
    const IrcdEntry& e = s.entries[i];
    w.U16(o, e.stripeValue);
    w.U8(o + 2, e.raidCode);
    w.U8(o + 3, e.state);
    w.U8(o + 4, e.drivesPerSpan);
    w.U8(o + 5, e.spanCount);
    for (size_t j = 0; j < 2; ++j) {
      size_t so = o + 16 + 16 * j;
      w.U32(so, e.spans[j].driveSectors);
      w.U32(so + 6, e.spans[j].start);
      w.Copy(so + 12, e.spans[j].driveCodes.data(), 4);
    }
  }
  for (size_t p = 0; p < 4; ++p)
    w.U8(kIrcdDriveTableOffset + kIrcdDriveRecordSize * p, s.driveUse[p]);
  return out;
}

uint8_t IrcdHeaderChecksum(std::span<const uint8_t, kIrcdSectorSize> sector) {
  unsigned sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != kIrcdChecksumOffset) sum += sector[i];
  // Negating modulo 256 completes the sum: for 0x2F5 the result is 0x0B, and 0xF5 + 0x0B = 0x100.
  return uint8_t(-sum);
}

uint8_t SectorCodeToPosition(uint8_t code) {
  if (code == 16) return 2;
  if (code == 17) return 3;
  return code;
}

// Not a strict inverse: a stored code 2 reads as position 2 but is written back as 16.
uint8_t PositionToSectorCode(uint8_t position) {
  if (position == 2) return 16;
  if (position == 3) return 17;
  return position;
}

Bytes EncodeConfigSectorRequest(const ConfigSectorRequest& r) {
  Bytes out(kConfigSectorPayloadSize, 0);
  ByteWriter w(out);
  w.U16(0, kConfigSectorPayloadSize);
  w.U16(2, r.access == command_wire::Access::kWrite ? 1 : 0);
  if (r.access == command_wire::Access::kWrite) w.Copy(4, r.sector.data(), r.sector.size());
  return out;
}

std::optional<ConfigSectorRequest> DecodeConfigSectorRequest(std::span<const uint8_t> payload) {
  if (payload.size() < kConfigSectorPayloadSize) return std::nullopt;
  ByteView v(payload);
  if (v.U16(0) != kConfigSectorPayloadSize) return std::nullopt;
  ConfigSectorRequest r;
  uint16_t sub = v.U16(2);
  if (sub > 1) return std::nullopt;
  r.access = sub == 1 ? command_wire::Access::kWrite : command_wire::Access::kRead;
  v.CopyTo(4, r.sector.data(), r.sector.size());
  return r;
}

Bytes EncodeConfigSectorReply(const SectorBytes& sector) {
  Bytes out(kConfigSectorPayloadSize, 0);
  ByteWriter w(out);
  w.U16(0, kConfigSectorPayloadSize);
  w.Copy(4, sector.data(), sector.size());
  return out;
}

std::optional<SectorBytes> DecodeConfigSectorReply(std::span<const uint8_t> reply) {
  if (reply.size() < kConfigSectorPayloadSize) return std::nullopt;
  SectorBytes s;
  // Skips the length and sub-code words, which are not compared with the request.
  std::copy_n(reply.begin() + 4, kIrcdSectorSize, s.begin());
  return s;
}

}  // namespace orvik::mp133
