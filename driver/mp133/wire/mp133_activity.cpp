#include "driver/mp133/wire/mp133_activity.h"

#include "driver/shared/wire/field_layout.h"

namespace orvik::mp133 {
namespace {

using command_wire::ByteField;
using command_wire::FieldLayout;
using command_wire::WordField;
using C = ActivityControl;
using P = ActivityProgress;

constexpr WordField<P> kProgressWords[] = {
    {0, &P::driverId},       {8, &P::totalBlocks},    {12, &P::blocksDone},
    {16, &P::mismatchCount}, {20, &P::currentSource}, {24, &P::currentTarget},
    {28, &P::timeValue},     {32, &P::errorCount},    {36, &P::completion}};
constexpr FieldLayout<P> kProgress{kProgressSize, kProgressWords};

constexpr WordField<C> kControlWords[] = {
    {0, &C::stepType}, {12, &C::sourceDrive}, {16, &C::targetDrive}};
constexpr ByteField<C> kControlBytes[] = {{20, &C::logicalDriveId}};
constexpr FieldLayout<C> kControl{kActivityControlSize, kControlWords, kControlBytes};

}  // namespace

Bytes EncodeProgressRequest(uint32_t driverId) {
  Bytes out(kProgressSize, 0);
  ByteWriter(out).U32(0, driverId);
  return out;
}

std::optional<uint32_t> DecodeProgressRequest(std::span<const uint8_t> payload) {
  // Needs the full 48 bytes although only the first four are read: a request is as long as a
  // reply.
  if (payload.size() < kProgressSize) return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeProgressReply(const ActivityProgress& p) { return kProgress.Encode(p); }

std::optional<ActivityProgress> DecodeProgressReply(std::span<const uint8_t> reply) {
  return kProgress.Decode(reply);
}

Bytes EncodeActivityControl(const ActivityControl& c) { return kControl.Encode(c); }

std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload) {
  return kControl.Decode(payload);
}

}  // namespace orvik::mp133
