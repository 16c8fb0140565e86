/*
 * Parses a typed drive name into a DriveName and words the refusals. ParseDriveName strips an
 * optional controller:C/ first, then tries the three prefixes and reads what is left as a bare
 * number. Only the form is checked, not whether such a drive exists. A refused name may leave out
 * partly filled, so it counts only when the result is true.
 */
#include "protocol/drive_name.h"

#include <cctype>
#include <cstdint>

namespace orvik {
namespace {

// Decimal digits only: "0x3" or "010", read another way elsewhere, would
// name another drive.
bool ParseCount(std::string_view text, int32_t& out) {
  // Ten digits are enough for 2147483647 and keep v far from overflowing 64 bits. 2147483648
  // passes here and is refused by the range test after the loop.
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

std::string Forms(std::string_view bareNumber) {
  return std::string(bareNumber) + ", serial:TEXT, port:N or pos:TEXT";
}

}  // namespace

std::string TrimmedSerial(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string NoDriveNameRefusal(std::string_view text, std::string_view bareNumber) {
  return "\"" + std::string(text) + "\" is not " + Forms(bareNumber) + " (numbers are decimal)";
}

bool ParseDriveName(std::string_view text, DriveName& out, std::string& error,
                    std::string_view bareNumber) {
  out = DriveName{};
  // text loses its controller part below, but refusals quote the name as typed.
  const std::string whole(text);
  if (text.starts_with("controller:")) {
    const size_t slash = text.find('/');
    int32_t c = 0;
    // "controller:" is 11 characters long. In "controller:2/port:1" the slash is at 12, so one
    // character, the 2, is parsed.
    if (slash == std::string_view::npos || !ParseCount(text.substr(11, slash - 11), c)) {
      error =
          "\"" + whole + "\": controller:C/ takes a controller number, then " + Forms(bareNumber);
      return false;
    }
    out.controller = c;
    text = text.substr(slash + 1);
  }
  auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!text.starts_with(prefix)) return std::nullopt;
    return text.substr(prefix.size());
  };
  if (auto v = value("serial:")) {
    out.kind = DriveName::Kind::kSerial;
    out.text = TrimmedSerial(*v);
  } else if (auto p = value("port:")) {
    out.kind = DriveName::Kind::kPort;
    if (!ParseCount(*p, out.number)) {
      error = "\"" + whole + "\": port: takes the N of \"PORT # N\"";
      return false;
    }
    return true;
  } else if (auto q = value("pos:")) {
    out.kind = DriveName::Kind::kPosition;
    out.text = std::string(*q);
  } else {
    out.kind = DriveName::Kind::kNumber;
    if (!ParseCount(text, out.number)) {
      error = NoDriveNameRefusal(whole, bareNumber);
      return false;
    }
    return true;
  }
  // Only serial: and pos: get this far. A serial of blanks alone was trimmed to nothing and is
  // refused; pos: text is not trimmed.
  if (out.text.empty()) {
    error = "\"" + whole + "\": the name after the colon is empty";
    return false;
  }
  return true;
}

}  // namespace orvik
