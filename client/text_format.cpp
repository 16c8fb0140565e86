/*
 * Turns values into the short texts the console prints, and reads numbers and hex back from text.
 * The parsers return false on bad input; the number parsers then leave `out` untouched, while the
 * hex parser has already cleared it. The table collects its rows first, because a column's width
 * is known only once every row has been seen.
 */
#include "client/text_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvik {

std::string DurationText(int64_t seconds) {
  if (seconds < 0) return "-";
  char buffer[48];
  if (seconds < 60) {
    std::snprintf(buffer, sizeof buffer, "%llds", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lldm %02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    // Seconds are dropped from an hour on: 7384 gives 7384 / 3600 = 2 and 123 % 60 = 3, so "2h
    // 03m".
    std::snprintf(buffer, sizeof buffer, "%lldh %02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  }
  return buffer;
}

std::string TimeText(time_t t, bool utc) {
  std::tm tm{};
  if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return "?";
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As unsigned char, bytes from 0x80 up (UTF-8 text) stay above the control range; as negative
    // chars they would be escaped.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kDigits[] = "0123456789abcdef";
          out += "\\x";
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(std::string_view text, Bytes& out) {
  out.clear();
  // Holds a byte's first digit until its second arrives, and -1 between bytes: "3f" gives 3 << 4 |
  // 15 = 63.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') {
      if (high >= 0) return false;  // a separator inside a byte
      continue;
    }
    int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(uint8_t(high << 4 | d));
      high = -1;
    }
  }
  // A digit left over means an odd count; empty text passes with no bytes.
  return high < 0;
}

bool ParseWord(std::string_view text, int32_t& out) {
  if (text.empty()) return false;
  std::string s(text);
  const size_t digits = s[0] == '-' || s[0] == '+' ? 1 : 0;
  // The base is chosen here because strtoll with base 0 would read "010" as octal 8. A bare "0x"
  // goes to base 10 and fails at the x.
  const bool hex = s.size() > digits + 2 && s[digits] == '0' && (s[digits + 1] | 0x20) == 'x';
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  if (v < INT32_MIN || v > UINT32_MAX) return false;
  out = int32_t(uint32_t(v));
  return true;
}

bool ParseDecimal(std::string_view text, int32_t& out) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  // At most ten digits, leading zeros included, keep the sum far below the int64_t limit until the
  // range check.
  if (text.size() == sign || text.size() > sign + 10) return false;
  int64_t v = 0;
  for (size_t i = sign; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (sign) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

std::string TextTable::Render() const {
  std::vector<size_t> widths;
  for (const auto& row : rows_)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      if (row[i].size() > widths[i]) widths[i] = row[i].size();
    }
  std::string out;
  for (const auto& row : rows_) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Rows may differ in length, and each one's own last cell gets no padding. The width is the
      // column's maximum, so the subtraction can't wrap below zero.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace orvik
