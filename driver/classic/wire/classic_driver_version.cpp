/*
 * Converts the three-part driver version between its struct and its 8-byte block, which the fields
 * fill without gaps; a longer block decodes from its first 8 bytes.
 */
#include "driver/classic/wire/classic_driver_version.h"

namespace orvik::classic {

Bytes EncodeDriverVersion(const DriverVersion& v) {
  Bytes out(kDriverVersionSize, 0);
  ByteWriter w(out);
  w.U16(0, v.major);
  w.U16(2, v.minor);
  w.U32(4, v.build);
  return out;
}

std::optional<DriverVersion> DecodeDriverVersion(std::span<const uint8_t> block) {
  if (block.size() < kDriverVersionSize) return std::nullopt;
  ByteView r(block);
  return DriverVersion{r.U16(0), r.U16(2), r.U32(4)};
}

}  // namespace orvik::classic
