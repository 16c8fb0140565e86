#include "driver/mp/wire/mp_activity.h"

#include "driver/shared/wire/field_layout.h"

namespace orvik::mp {
namespace {

using command_wire::FieldLayout;
using command_wire::WordField;
using C = ActivityControl;
using P = ActivityProgress;
using R = ActivityResult;

constexpr WordField<C> kControlWords[] = {{0, &C::operation},
                                          {4, &C::replyValue1},
                                          {8, &C::replyValue2},
                                          {12, &C::source},
                                          {16, &C::target}};
constexpr FieldLayout<C> kControl{kActivityControlSize, kControlWords};

constexpr WordField<P> kProgressWords[] = {{8, &P::totalBlocks}, {12, &P::blocksDone},
                                           {16, &P::errorCount}, {20, &P::source},
                                           {24, &P::target},     {28, &P::elapsedSeconds}};
constexpr FieldLayout<P> kProgress{kActivityStatusSize, kProgressWords};

constexpr WordField<R> kResultWords[] = {
    {16, &R::mismatchCount}, {32, &R::errorCount}, {36, &R::result}};
constexpr FieldLayout<R> kResult{kActivityResultSize, kResultWords};

Bytes DriverIdRequest(uint32_t driverId, size_t size) {
  Bytes out(size, 0);
  ByteWriter(out).U32(0, driverId);
  return out;
}

}  // namespace

Bytes EncodeActivityControl(const ActivityControl& c) { return kControl.Encode(c); }

std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload) {
  return kControl.Decode(payload);
}

Bytes EncodeActivityStatusRequest(uint32_t driverId) {
  return DriverIdRequest(driverId, kActivityStatusSize);
}

Bytes EncodeActivityResultRequest(uint32_t driverId) {
  return DriverIdRequest(driverId, kActivityResultSize);
}

std::optional<uint32_t> DecodeDriverIdRequest(std::span<const uint8_t> payload) {
  // Only the id is needed, so requests of 32 and of 48 bytes both pass.
  if (payload.size() < 4) return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeActivityProgress(const ActivityProgress& p) { return kProgress.Encode(p); }

std::optional<ActivityProgress> DecodeActivityProgress(std::span<const uint8_t> reply) {
  return kProgress.Decode(reply);
}

Bytes EncodeActivityResult(const ActivityResult& r) { return kResult.Encode(r); }

std::optional<ActivityResult> DecodeActivityResult(std::span<const uint8_t> reply) {
  return kResult.Decode(reply);
}

}  // namespace orvik::mp
