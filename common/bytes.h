// Little-endian access to byte buffers. Every wire and file layout of the
// system is written with these, so that bounds are checked in one place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

using Bytes = std::vector<uint8_t>;

// On a little-endian host a field is one unaligned move; elsewhere it is
// assembled byte by byte.
template <class T>
inline T LoadLE(const uint8_t* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) v = T(v | T(p[i]) << (8 * i));
  }
  return v;
}
template <class T>
inline void StoreLE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) p[i] = uint8_t(v >> (8 * i));
  }
}
inline uint16_t LoadU16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadU32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
inline uint64_t LoadU64(const uint8_t* p) { return LoadLE<uint64_t>(p); }
inline void StoreU16(uint8_t* p, uint16_t v) { StoreLE(p, v); }
inline void StoreU32(uint8_t* p, uint32_t v) { StoreLE(p, v); }
inline void StoreU64(uint8_t* p, uint64_t v) { StoreLE(p, v); }

// Reads fields at fixed offsets of a buffer; a read past the end yields zero
// and marks the reader as failed, so a short reply can be detected once.
class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteView(std::span<const uint8_t> s) : data_(s.data()), size_(s.size()) {}

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  bool ok() const { return ok_; }

  uint8_t U8(size_t off) const { return Has(off, 1) ? data_[off] : 0; }
  uint16_t U16(size_t off) const { return Has(off, 2) ? LoadU16(data_ + off) : 0; }
  uint32_t U32(size_t off) const { return Has(off, 4) ? LoadU32(data_ + off) : 0; }
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  uint64_t U64(size_t off) const { return Has(off, 8) ? LoadU64(data_ + off) : 0; }
  // Text of a fixed-width field, up to its first NUL.
  std::string Text(size_t off, size_t width) const {
    if (!Has(off, width)) return {};
    const char* p = reinterpret_cast<const char*>(data_ + off);
    return std::string(p, strnlen(p, width));
  }
  void CopyTo(size_t off, uint8_t* out, size_t n) const {
    if (n == 0) return;
    if (Has(off, n))
      std::memcpy(out, data_ + off, n);
    else
      std::memset(out, 0, n);
  }

 private:
  bool Has(size_t off, size_t n) const {
    if (off <= size_ && n <= size_ - off) return true;
    ok_ = false;
    return false;
  }
  const uint8_t* data_;
  size_t size_;
  mutable bool ok_ = true;
};

// Writes fields at fixed offsets; writes past the end are dropped and mark
// the writer as failed.
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteWriter(std::span<uint8_t> s) : data_(s.data()), size_(s.size()) {}
  explicit ByteWriter(Bytes& b) : data_(b.data()), size_(b.size()) {}

  bool ok() const { return ok_; }
  void U8(size_t off, uint8_t v) {
    if (Has(off, 1)) data_[off] = v;
  }
  void U16(size_t off, uint16_t v) {
    if (Has(off, 2)) StoreU16(data_ + off, v);
  }
  void U32(size_t off, uint32_t v) {
    if (Has(off, 4)) StoreU32(data_ + off, v);
  }
  void I32(size_t off, int32_t v) { U32(off, uint32_t(v)); }
  void U64(size_t off, uint64_t v) {
    if (Has(off, 8)) StoreU64(data_ + off, v);
  }
  // Fixed-width text field: copied up to width bytes, the rest zero-filled.
  void Text(size_t off, size_t width, std::string_view s) {
    if (!Has(off, width)) return;
    size_t n = s.size() < width ? s.size() : width;
    std::memcpy(data_ + off, s.data(), n);
    std::memset(data_ + off + n, 0, width - n);
  }
  void Copy(size_t off, const uint8_t* in, size_t n) {
    if (n == 0) return;
    if (Has(off, n)) std::memcpy(data_ + off, in, n);
  }

 private:
  bool Has(size_t off, size_t n) {
    if (off <= size_ && n <= size_ - off) return true;
    ok_ = false;
    return false;
  }
  uint8_t* data_;
  size_t size_;
  bool ok_ = true;
};

}  // namespace orvik
