#include "driver/mp/wire/mp_drive_record.h"

#include "driver/shared/wire/field_layout.h"

namespace orvik::mp {
namespace {

using command_wire::ByteField;
using command_wire::FieldLayout;
using command_wire::TextField;
using command_wire::WordField;
using D = DriveRecord;

constexpr WordField<D> kWords[] = {
    {0, &D::positionCode}, {137, &D::transferMode}, {141, &D::state}, {145, &D::sectors}};
constexpr ByteField<D> kBytes[] = {{149, &D::present},
                                   {150, &D::kept1},
                                   {151, &D::kept2},
                                   {152, &D::smartSupported},
                                   {153, &D::smartEnabled}};
constexpr TextField<D> kTexts[] = {
    {4, 81, &D::model}, {85, 41, &D::serial}, {126, 11, &D::firmware}};
constexpr FieldLayout<D> kRecord{kDriveRecordSize, kWords, kBytes, kTexts};

}  // namespace

bool EncodeDriveRecord(const DriveRecord& r, std::span<uint8_t> out) {
  if (out.size() < kDriveRecordSize) return false;
  kRecord.Write(r, out);
  return true;
}

std::optional<DriveRecord> DecodeDriveRecord(std::span<const uint8_t> in) {
  return kRecord.Decode(in);
}

}  // namespace orvik::mp
