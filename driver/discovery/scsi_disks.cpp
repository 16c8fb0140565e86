/*
 * Turns a SCSI listing into the drive letters of one vendor's disks, or into a table from logical
 * drive number to device path. WalkListing does the parsing in one pass and hands each matching
 * disk to a callback; VendorDisks and LogicalDriveDevices differ only in what they collect from
 * it. The Parse functions take the listing as text, while ListVendorDisks and
 * MapLogicalDriveDevices read it from a file first and answer -1 when that fails.
 */
#include "driver/discovery/scsi_disks.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include "driver/discovery/listing_file.h"

namespace orvik {
namespace {

constexpr size_t kMaxScsiLine = 127;

bool Contains(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

// Calls `disk(letter, vendorLine)` for every direct-access device whose
// vendor line names `vendor`.
void WalkListing(std::istream& in, std::string_view vendor,
                 const std::function<void(char, const std::string&)>& disk) {
  const std::string vendorText = "Vendor: " + std::string(vendor);
  // One below 'a', so that the first "Host:" line brings it to 'a'.
  int letter = 'a' - 1;
  std::string vendorLine;
  std::string line;
  while (std::getline(in, line)) {
    // Text past the limit is cut off before the searches, so a keyword found only there does not
    // count.
    if (line.size() > kMaxScsiLine) line.resize(kMaxScsiLine);
    if (line.rfind("Host:", 0) == 0) ++letter;
    if (Contains(line, "Vendor:")) vendorLine = line;
    if (!Contains(line, "Type:")) continue;
    // With a disk, a CD-ROM and a disk listed, the letters go a, b, back to a, then b: the second
    // disk is sdb.
    if (!Contains(line, "Direct-Access")) {
      --letter;
      continue;
    }
    // Only single-letter names exist; a counter pushed outside a..z by a
    // malformed listing names no disk.
    if (letter < 'a' || letter > 'z') continue;
    if (Contains(vendorLine, vendorText)) disk(char(letter), vendorLine);
  }
}

// The number after " LD ", as the driver writes it into the vendor line.
std::optional<long> LogicalDriveNumber(const std::string& vendorLine) {
  size_t at = vendorLine.find(" LD ");
  if (at == std::string::npos) return std::nullopt;
  const char* start = vendorLine.c_str() + at + 4;
  char* end = nullptr;
  long n = std::strtol(start, &end, 10);
  // No digits were read; without this test a missing number would pass for logical drive 0.
  if (end == start) return std::nullopt;
  return n;
}

std::vector<char> VendorDisks(std::istream& in, std::string_view vendor) {
  std::vector<char> letters;
  WalkListing(in, vendor, [&](char letter, const std::string&) {
    if (letters.size() < kMaxVendorDisks) letters.push_back(letter);
  });
  return letters;
}

LogicalDriveDeviceTable LogicalDriveDevices(std::istream& in, std::string_view vendor) {
  LogicalDriveDeviceTable table;
  WalkListing(in, vendor, [&](char letter, const std::string& vendorLine) {
    std::optional<long> n = LogicalDriveNumber(vendorLine);
    // The range check also keeps the index inside the array. When two disks carry the same number,
    // the later one wins.
    if (!n || *n < 0 || *n > kMaxMappedLogicalDrive) return;
    table[size_t(*n)] = std::string("/dev/sd") + letter;
  });
  return table;
}

}  // namespace

std::vector<char> ParseVendorDisks(std::string_view listing, std::string_view vendor) {
  std::istringstream in{std::string(listing)};
  return VendorDisks(in, vendor);
}

LogicalDriveDeviceTable ParseLogicalDriveDevices(std::string_view listing,
                                                 std::string_view vendor) {
  std::istringstream in{std::string(listing)};
  return LogicalDriveDevices(in, vendor);
}

int ListVendorDisks(const std::string& procScsi, std::string_view vendor,
                    std::vector<char>* letters, MessageLog* log) {
  std::optional<std::string> text = ReadListingFile(procScsi, log);
  // On failure `*letters` keeps its earlier contents, whereas MapLogicalDriveDevices empties its
  // table before reading.
  if (!text) return -1;
  std::istringstream in(*text);
  *letters = VendorDisks(in, vendor);
  return int(letters->size());
}

int MapLogicalDriveDevices(const std::string& procScsi, std::string_view vendor,
                           LogicalDriveDeviceTable* table, MessageLog* log) {
  *table = LogicalDriveDeviceTable{};
  std::optional<std::string> text = ReadListingFile(procScsi, log);
  if (!text) return -1;
  std::istringstream in(*text);
  *table = LogicalDriveDevices(in, vendor);
  return 0;
}

}  // namespace orvik
