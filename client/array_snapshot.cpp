/*
 * Builds a picture of the whole array out of many small questions to the daemon, each asked
 * through a ConsoleSession. ReadArraySnapshot asks for the general values first, then the
 * controllers, the drives and the logical drives; the drives must come before the logical drives,
 * whose controller is found through their members. A question without an answer leaves a default
 * or skips the item, while a failure of the session ends the loops and makes the result false.
 * ReadDrives also works on its own, for callers that need just the drives.
 */
#include "client/array_snapshot.h"

#include <cstdlib>

#include "database/records.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

// More records than any controller family holds; a count above it is a
// damaged reply and is not walked to its end.
constexpr int32_t kMaxRecords = 256;

// No answer, zero and negative counts all become 0, so the callers' loops do not run; 300 becomes
// 256.
int32_t Count(ConsoleSession& s, int32_t code) {
  std::optional<int32_t> n = s.Word(code);
  if (!n || *n <= 0) return 0;
  return *n < kMaxRecords ? *n : kMaxRecords;
}

// The caller cannot tell a missing answer from a real value equal to the fallback. A negative word
// wraps: -1 becomes 4294967295.
uint32_t WordOr(ConsoleSession& s, int32_t code, int32_t p1, uint32_t fallback = 0) {
  std::optional<int32_t> w = s.Word(code, {p1});
  return w ? uint32_t(*w) : fallback;
}

// Here the position is itself the number, unlike for drives. An empty name keeps the controller
// out of the snapshot.
bool ReadController(ConsoleSession& s, int32_t number, ControllerView& c) {
  c.number = number;
  c.name = s.Text(GET_CONTROLLER_NAME, {number});
  c.type = s.Text(GET_CONTROLLER_TYPE_TEXT, {number});
  c.version = s.Text(GET_CONTROLLER_VERSION_TEXT, {number});
  c.bus = s.Text(GET_CONTROLLER_BUS_TYPE_TEXT, {number});
  c.speed = s.Text(GET_CONTROLLER_SPEED_TEXT, {number});
  return !c.name.empty();
}

// Only the first question goes by position; the rest use the number it returns, and the two may
// differ.
bool ReadLogicalDrive(ConsoleSession& s, int32_t position, LogicalDriveView& ld) {
  std::optional<int32_t> number = s.Word(GET_LOGICAL_DRIVE_NUMBER, {position});
  if (!number) return false;
  const int32_t n = *number;
  ld.number = n;
  ld.name = s.Text(GET_LOGICAL_DRIVE_NAME, {n});
  ld.kind = WordOr(s, GET_LOGICAL_DRIVE_KIND, n);
  ld.raid = s.Text(GET_LOGICAL_DRIVE_RAID_TEXT, {n});
  ld.sizeKiB = WordOr(s, GET_LOGICAL_DRIVE_SIZE, n);
  ld.sizeText = s.Text(GET_LOGICAL_DRIVE_SIZE_TEXT, {n});
  ld.stripe = s.Text(GET_LOGICAL_DRIVE_STRIPE_TEXT, {n});
  ld.stateText = s.Text(GET_LOGICAL_DRIVE_STATE_TEXT, {n});
  // An answer that fails or cannot be decoded leaves the status at its default and does not reject
  // the logical drive.
  Answer status = s.Ask(GET_LOGICAL_DRIVE_STATUS, {n});
  if (status.ok())
    if (auto decoded = DecodeLogicalDriveStatus(status.data)) ld.status = *decoded;
  ld.members = ParseMemberList(s.Text(GET_LOGICAL_DRIVE_MEMBERS, {n}));
  return !ld.name.empty();
}

bool ReadDrive(ConsoleSession& s, int32_t position, DriveView& d) {
  std::optional<int32_t> number = s.Word(GET_DRIVE_NUMBER, {position});
  if (!number) return false;
  const int32_t n = *number;
  d.number = n;
  d.name = s.Text(GET_DRIVE_NAME, {n});
  d.controller = int32_t(WordOr(s, GET_DRIVE_CONTROLLER, n));
  d.address = int32_t(WordOr(s, GET_DRIVE_ADDRESS, n));
  d.position = s.Text(GET_DRIVE_POSITION_TEXT, {n});
  d.sizeKiB = WordOr(s, GET_DRIVE_SIZE, n);
  d.sizeText = s.Text(GET_DRIVE_SIZE_TEXT, {n});
  d.state = WordOr(s, GET_DRIVE_STATE, n);
  d.stateText = s.Text(GET_DRIVE_STATE_TEXT, {n});
  d.smartState = WordOr(s, GET_DRIVE_SMART_STATE, n);
  // For a failed state the text is fixed and the daemon is not asked.
  d.smartText = SmartFailed(d.smartState) ? "Error" : s.Text(GET_DRIVE_SMART_TEXT, {n});
  d.mediaErrors = WordOr(s, GET_DRIVE_MEDIA_ERROR_COUNT, n);
  // Set only when answered, so that an unknown count does not pass for 0 bad blocks.
  if (auto bad = s.Word(GET_DRIVE_BAD_BLOCK_COUNT, {n})) d.badBlocks = uint32_t(*bad);
  d.logicalDrive = s.Word(GET_DRIVE_LOGICAL_DRIVE, {n});
  d.firmware = s.Text(GET_DRIVE_TEXT1, {n});
  d.model = s.Text(GET_DRIVE_TEXT2, {n});
  d.serial = s.Text(GET_DRIVE_TEXT3, {n});
  return !d.name.empty();
}

// The reply holds a 4-byte state, where 0 means answering, and an 8-byte time at offset 4, hence
// at least 12 bytes. A shorter one leaves the defaults.
DriverHealth ReadDriverHealth(ConsoleSession& s) {
  DriverHealth h;
  Answer a = s.Ask(GET_DRIVER_HEALTH);
  if (!a.ok() || a.data.size() < 12) return h;
  h.answering = LoadU32(a.data.data()) == 0;
  h.since = h.answering ? 0 : int64_t(LoadU64(a.data.data() + 4));
  return h;
}

}  // namespace

bool SmartFailed(uint32_t smartState) { return smartState == 5 || smartState == 7; }

int ArraySnapshot::HotSpares(int32_t controller) const {
  int n = 0;
  for (const DriveView& d : drives)
    if (d.controller == controller && d.state == kDriveHotSpare) ++n;
  return n;
}

// The pointer leads into drives and is valid only until that vector changes; null means no such
// drive.
const DriveView* ArraySnapshot::DriveByNumber(int32_t number) const {
  for (const DriveView& d : drives)
    if (d.number == number) return &d;
  return nullptr;
}

// Compares the address alone, not the controller; the first match wins.
const DriveView* ArraySnapshot::DriveByAddress(int32_t address) const {
  for (const DriveView& d : drives)
    if (d.address == address) return &d;
  return nullptr;
}

std::vector<int32_t> ParseMemberList(const std::string& text) {
  std::vector<int32_t> out;
  size_t start = 0;
  // Runs with start equal to the size as well, to take the last piece; start then passes the size
  // and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    char* stop = nullptr;
    long v = std::strtol(piece.c_str(), &stop, 10);
    // The whole piece must be a number: "0;1;x;12a;3;" gives 0, 1 and 3. The empty test is needed
    // because strtol would read an empty piece as 0.
    if (!piece.empty() && stop && *stop == '\0') out.push_back(int32_t(v));
    start = end + 1;
  }
  return out;
}

// On false, out holds what was read before the session failed. Drives without a number or a name
// are skipped and do not make it false.
bool ReadDrives(ConsoleSession& s, std::vector<DriveView>& out) {
  out.clear();
  const int32_t drives = Count(s, GET_DRIVE_COUNT);
  for (int32_t i = 0; i < drives && s.failure() == ClientStatus::kOk; ++i) {
    DriveView d;
    if (ReadDrive(s, i, d)) out.push_back(std::move(d));
  }
  return s.failure() == ClientStatus::kOk;
}

bool ReadArraySnapshot(ConsoleSession& s, ArraySnapshot& out) {
  out = ArraySnapshot{};
  out.driver = ReadDriverHealth(s);
  out.daemonVersion = s.Text(GET_DAEMON_VERSION);
  out.driverVersion = s.Text(GET_DRIVER_VERSION_TEXT);
  out.ircdVersion = s.Text(GET_IRCD_VERSION_TEXT);
  out.eventCounter = uint32_t(s.Word(GET_EVENT_COUNTER).value_or(0));

  const int32_t controllers = Count(s, GET_CONTROLLER_COUNT);
  for (int32_t i = 0; i < controllers && s.failure() == ClientStatus::kOk; ++i) {
    ControllerView c;
    if (ReadController(s, i, c)) out.controllers.push_back(std::move(c));
  }
  if (!ReadDrives(s, out.drives)) return false;
  const int32_t lds = Count(s, GET_LOGICAL_DRIVE_COUNT);
  for (int32_t i = 0; i < lds && s.failure() == ClientStatus::kOk; ++i) {
    LogicalDriveView ld;
    if (!ReadLogicalDrive(s, i, ld)) continue;
    // The first member that is a known drive decides: with members 7 and 2, and only 2 known, on
    // controller 1, the result is 1. If none is known, the default stays.
    for (int32_t m : ld.members)
      if (const DriveView* d = out.DriveByNumber(m)) {
        ld.controller = d->controller;
        break;
      }
    out.logicalDrives.push_back(std::move(ld));
  }
  // On false the snapshot is only partly filled and does not describe the whole array.
  return s.failure() == ClientStatus::kOk;
}

}  // namespace orvik
