// A drive as a person names it on a command line, the console's and the
// simulator's alike: a bare number (what it means depends on the command:
// the daemon's drive number, or a position code), serial:TEXT,
// port:N ("PORT # N"), pos:TEXT ("Primary Master"; any case, '-' or '_' for
// blanks), each optionally after controller:C/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

struct DriveName {
  enum class Kind { kNumber, kSerial, kPort, kPosition };
  Kind kind = Kind::kNumber;
  std::optional<int32_t> controller;
  int32_t number = 0;  // kNumber: the bare number; kPort: N
  std::string text;    // kSerial (trimmed), kPosition
};

// `bareNumber` says what a bare number is where the name is typed ("a
// drive number"), for the refusal. False with a sentence in `error` for a
// name of none of the forms.
bool ParseDriveName(std::string_view text, DriveName& out, std::string& error,
                    std::string_view bareNumber = "a drive number");

// `text` without blanks at either end: a serial as a name gives it and as
// a drive's identification text pads it.
std::string TrimmedSerial(std::string_view text);

// The refusal of a name that fits none of the forms, as ParseDriveName
// words it; for a bare number out of the command's range too.
std::string NoDriveNameRefusal(std::string_view text, std::string_view bareNumber);

}  // namespace orvik
