/*
 * Converts a drive list between its struct and the 620-byte reply, leaving each 154-byte record to
 * the drive-record codec.
 */
#include "driver/mp/wire/mp_drive_list.h"

namespace orvik::mp {

Bytes EncodeDriveList(const DriveList& list) {
  Bytes out(kDriveListSize, 0);
  ByteWriter(out).U32(0, list.count);
  for (size_t k = 0; k < kMaxListedDrives; ++k)
    EncodeDriveRecord(list.records[k], std::span<uint8_t>(out).subspan(kDriveListRecordsOffset +
                                                                       kDriveRecordSize * k));
  return out;
}

std::optional<DriveList> DecodeDriveList(std::span<const uint8_t> reply) {
  if (reply.size() < kDriveListSize) return std::nullopt;
  DriveList list;
  // The count is kept as sent, even above 4; UsableCount() does the clamping.
  list.count = ByteView(reply).U32(0);
  // Record 3 ends at 4 + 154 * 4 = 620, so after the size check the optional always holds a value.
  for (size_t k = 0; k < kMaxListedDrives; ++k)
    list.records[k] =
        *DecodeDriveRecord(reply.subspan(kDriveListRecordsOffset + kDriveRecordSize * k));
  return list;
}

}  // namespace orvik::mp
