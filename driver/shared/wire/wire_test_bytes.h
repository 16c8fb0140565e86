// Test helper: golden buffers written byte by byte at literal offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/bytes.h"

namespace orvik::command_wire::testing {

inline void Put(Bytes& b, size_t off, std::initializer_list<uint8_t> bytes) {
  for (uint8_t x : bytes) b.at(off++) = x;
}

inline void PutText(Bytes& b, size_t off, std::string_view s) {
  for (char c : s) b.at(off++) = uint8_t(c);
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

}  // namespace orvik::command_wire::testing
