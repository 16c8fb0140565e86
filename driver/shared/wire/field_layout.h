// A fixed-size record whose fields are little-endian words, bytes and
// NUL-terminated texts at fixed offsets, each written once as a row (offset,
// member) that both the encoder and the decoder read, so the two cannot
// disagree. Bytes no row names are zero on encode and ignored on decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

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

// A text of `width` bytes; a longer one is cut to width - 1 so a NUL always
// ends it.
template <class Record>
struct TextField {
  size_t offset;
  size_t width;
  std::string Record::*member;
};

template <class Record>
struct FieldLayout {
  // A record that holds no text has no text rows; leaving their loops out
  // keeps the compiler from reasoning about strings it cannot have.
  static constexpr bool kWordsOnly = std::is_trivially_copyable_v<Record>;

  size_t size;
  std::span<const WordField<Record>> words;
  std::span<const ByteField<Record>> bytes = {};
  std::span<const TextField<Record>> texts = {};

  // Writes the record's fields into the first `size` bytes of `out`.
  void Write(const Record& r, std::span<uint8_t> out) const {
    ByteWriter w(out.first(std::min(size, out.size())));
    for (const WordField<Record>& f : words) w.U32(f.offset, r.*f.member);
    for (const ByteField<Record>& f : bytes) w.U8(f.offset, r.*f.member);
    if constexpr (!kWordsOnly)
      for (const TextField<Record>& f : texts)
        w.Text(f.offset, f.width, std::string_view(r.*f.member).substr(0, f.width - 1));
  }

  // Reads the record from the first `size` bytes of `in`.
  Record Read(std::span<const uint8_t> in) const {
    ByteView v(in.first(std::min(size, in.size())));
    Record r{};
    for (const WordField<Record>& f : words) r.*f.member = v.U32(f.offset);
    for (const ByteField<Record>& f : bytes) r.*f.member = v.U8(f.offset);
    if constexpr (!kWordsOnly)
      for (const TextField<Record>& f : texts) r.*f.member = v.Text(f.offset, f.width);
    return r;
  }

  Bytes Encode(const Record& r) const {
    Bytes out(size, 0);
    Write(r, out);
    return out;
  }

  // nullopt for a payload shorter than the record.
  std::optional<Record> Decode(std::span<const uint8_t> in) const {
    if (in.size() < size) return std::nullopt;
    return Read(in);
  }
};

}  // namespace orvik::command_wire
