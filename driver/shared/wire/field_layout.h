// A fixed-size record whose fields are little-endian words and bytes at fixed
// offsets, each written once as a row (offset, member) that both the encoder
// and the decoder read, so the two cannot disagree. Bytes no row names are
// zero on encode and ignored on decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::command_wire {

template <class Record>
struct WordField {
  size_t offset;
  uint32_t Record::*member;
};

template <class Record>
struct ByteField {
  size_t offset;
  uint8_t Record::*member;
};

template <class Record>
struct FieldLayout {
  size_t size;
  std::span<const WordField<Record>> words;
  std::span<const ByteField<Record>> bytes = {};

  Bytes Encode(const Record& r) const {
    Bytes out(size, 0);
    ByteWriter w(out);
    for (const WordField<Record>& f : words) w.U32(f.offset, r.*f.member);
    for (const ByteField<Record>& f : bytes) w.U8(f.offset, r.*f.member);
    return out;
  }

  // nullopt for a payload shorter than the record.
  std::optional<Record> Decode(std::span<const uint8_t> in) const {
    if (in.size() < size) return std::nullopt;
    ByteView v(in);
    Record r{};
    for (const WordField<Record>& f : words) r.*f.member = v.U32(f.offset);
    for (const ByteField<Record>& f : bytes) r.*f.member = v.U8(f.offset);
    return r;
  }
};

}  // namespace orvik::command_wire
