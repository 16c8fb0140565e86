#include "server/server_settings.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "platform/regular_file.h"

namespace orvik {
namespace {

// The file is read in lines of at most 1023 characters; a longer line goes
// on as a line of its own, as a fixed line buffer reads it.
constexpr size_t kLineChunk = 1023;
// A settings file is a few lines; a larger one is read only this far.
constexpr size_t kMaxSettingsFile = 1u << 20;

// Calls take(piece) for each line piece, in one pass over the text; lines
// longer than kMaxSettingsLine go to tooLong(length) instead.
template <typename Take, typename TooLong>
void ForEachLine(std::string_view text, Take take, TooLong tooLong) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    if (line.size() > kMaxSettingsLine) {
      tooLong(line.size());
      continue;
    }
    while (!line.empty()) {
      size_t n = line.size() < kLineChunk ? line.size() : kLineChunk;
      take(line.substr(0, n));
      line.remove_prefix(n);
    }
  }
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// The value of "NAME = value" when the line is that setting.
bool Setting(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.substr(0, name.size()) != name) return false;
  std::string_view rest = line.substr(name.size());
  size_t i = rest.find_first_not_of(" \t");
  if (i == std::string_view::npos || rest[i] != '=') return false;
  value = Trim(rest.substr(i + 1));
  return true;
}

// The decimal conversion the port line has always had: leading blanks and a
// sign are accepted, conversion stops at the first non-digit, no digits is 0.
long DecimalPrefix(std::string_view s) {
  std::string copy(s);
  errno = 0;
  return std::strtol(copy.c_str(), nullptr, 10);
}

bool Decimal(std::string_view s, int& out, bool zeroAllowed) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 && !zeroAllowed) return false;
  out = v;
  return true;
}

}  // namespace

bool ParseIpv4Network(std::string_view text, Ipv4Network& out) {
  std::string_view addressText = text;
  int prefix = 32;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    addressText = text.substr(0, slash);
    std::string_view p = text.substr(slash + 1);
    if (p.empty() || p.size() > 2) return false;
    prefix = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > 32) return false;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(addressText).c_str(), &a) != 1) return false;
  out.address = ntohl(a.s_addr);
  out.mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  return true;
}

ServerSettings ParseServerSettings(std::string_view fileText, std::vector<std::string>* problems) {
  ServerSettings s;
  bool portSeen = false;
  bool groupSeen = false;
  auto problem = [&](std::string text) {
    if (problems) problems->push_back(std::move(text));
  };
  auto tooLong = [&](size_t length) {
    problem("a line of " + std::to_string(length) + " bytes (longer than " +
            std::to_string(kMaxSettingsLine) + ")");
  };
  auto number = [&](std::string_view name, std::string_view value, int& out, bool zeroAllowed) {
    if (!Decimal(value, out, zeroAllowed))
      problem(std::string(name) + "=" + std::string(value) +
              (zeroAllowed ? " is not a number" : " is not a positive number"));
  };
  ForEachLine(
      fileText,
      [&](std::string_view line) {
        std::string_view value;
        if (line.substr(0, 10) == "ClientPort") {
          if (portSeen) return;
          portSeen = true;
          size_t eq = line.find('=');
          if (eq == std::string_view::npos) return;
          long v = DecimalPrefix(line.substr(eq + 1));
          // Truncated to an int first, as the conversion always was.
          int asInt = int(v);
          // Port 0 would bind wherever the kernel chooses, where no client looks.
          if (asInt > 0 && (asInt & 0xFFFF) != 0) s.port = uint16_t(asInt & 0xFFFF);
        } else if (Setting(line, "ClientMaxConnections", value)) {
          number("ClientMaxConnections", value, s.maxConnections, false);
        } else if (Setting(line, "ClientReservedForRoot", value)) {
          number("ClientReservedForRoot", value, s.reservedForRoot, true);
        } else if (Setting(line, "ClientMaxPerUser", value)) {
          number("ClientMaxPerUser", value, s.maxPerUser, false);
        } else if (Setting(line, "ClientMaxConnectsPerSecond", value)) {
          number("ClientMaxConnectsPerSecond", value, s.maxConnectsPerSecond, false);
        } else if (Setting(line, "ClientMaxRegistrations", value)) {
          number("ClientMaxRegistrations", value, s.maxRegistrations, false);
        } else if (Setting(line, "ClientGroup", value)) {
          if (groupSeen) {
            problem("only the first ClientGroup line counts");
            return;
          }
          groupSeen = true;
          s.clientGroup = std::string(value);
        } else if (Setting(line, "ClientAllow", value)) {
          Ipv4Network n;
          if (ParseIpv4Network(value, n))
            s.allow.push_back(n);
          else
            problem("ClientAllow=" + std::string(value) + " is not an IPv4 address or CIDR");
        }
      },
      tooLong);
  return s;
}

ServerSettings LoadServerSettings(const std::string& path, std::vector<std::string>* problems,
                                  std::string* unreadable) {
  RegularFileRead file = ReadRegularFile(path, kMaxSettingsFile);
  if (!file.ok) {
    if (!file.missing() && unreadable) *unreadable = file.reason;
    return ServerSettings{};
  }
  if (file.truncated) {
    // The cut line could read as a different setting.
    size_t nl = file.text.rfind('\n');
    file.text.resize(nl == std::string::npos ? 0 : nl + 1);
    if (problems)
      problems->push_back("everything after the first " + std::to_string(file.text.size()) +
                          " bytes");
  }
  return ParseServerSettings(file.text, problems);
}

}  // namespace orvik
