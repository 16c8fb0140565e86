// Small texts the console prints: durations, times, hex.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace orvik {

// "45s", "3m 20s", "2h 05m"; "-" for a negative value (no estimate).
std::string DurationText(int64_t seconds);

// "2024-05-01 12:00:00" in local time, or in UTC when `utc`.
std::string TimeText(time_t t, bool utc);

// A text from the driver (a drive's model or serial) fit for one line of
// a terminal: control characters and the backslash as C escapes ("\r",
// "\x1b", "\\"), everything else as it came.
std::string EscapedText(std::string_view text);

// Lower-case hex digits without separators.
std::string HexBytes(std::span<const uint8_t> bytes);
// Hex digits, blanks and ':' between bytes allowed; false for anything
// else or an odd number of digits.
bool ParseHex(std::string_view text, Bytes& out);

// A decimal or 0x-prefixed number in the 32-bit range, signed or not
// (0xFFFFFFFF reads as -1).
bool ParseWord(std::string_view text, int32_t& out);
// Decimal digits only, with an optional leading '-', in the signed 32-bit
// range: drive and logical-drive numbers, settings values. "0x0" is refused
// rather than read as some other number.
bool ParseDecimal(std::string_view text, int32_t& out);

// Columns padded to their widest cell, two blanks apart; the last column
// is not padded.
class TextTable {
 public:
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string Render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvik
