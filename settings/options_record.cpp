/*
 * Converts the settings record between its struct and its packed 100-byte form, and fills in the
 * defaults. Encode and decode share one set of offsets, so a field moved in one moves in the
 * other; the struct itself is never copied as raw memory, because its padding differs from the
 * packed layout.
 */
#include "settings/options_record.h"

#include <algorithm>

#include "common/bytes.h"

namespace orvik {

namespace {
constexpr size_t kPollInterval = 6;
constexpr size_t kErrorThreshold = 10;
constexpr size_t kFailDriveOnThreshold = 14;
constexpr size_t kAutoRebuild = 18;
constexpr size_t kReservedWord = 22;
constexpr size_t kStopRebuildOnThreshold = 26;
constexpr size_t kCorrectMismatches = 30;
constexpr size_t kActivityLogSize = 34;
constexpr size_t kControllerSettingCopy = 38;
// A single byte here puts the next 32-bit field at the odd offset 43, and the reserved tail runs
// from 47 through 99 (47 + 53 = 100).
constexpr size_t kSmartEnabled = 42;
constexpr size_t kSmartCheckInterval = 43;
constexpr size_t kReserved47 = 47;
}  // namespace

OptionsBytes EncodeOptionsRecord(const OptionsRecord& r) {
  OptionsBytes out{};
  ByteWriter w(out.data(), out.size());
  w.Copy(0, r.reserved0.data(), r.reserved0.size());
  w.I32(kPollInterval, r.pollInterval);
  w.I32(kErrorThreshold, r.errorThreshold);
  w.I32(kFailDriveOnThreshold, r.failDriveOnThreshold);
  w.I32(kAutoRebuild, r.autoRebuild);
  w.I32(kReservedWord, r.reservedWord);
  w.I32(kStopRebuildOnThreshold, r.stopRebuildOnThreshold);
  w.I32(kCorrectMismatches, r.correctMismatches);
  w.I32(kActivityLogSize, r.activityLogSize);
  w.I32(kControllerSettingCopy, r.controllerSettingCopy);
  w.U8(kSmartEnabled, r.smartEnabled);
  w.I32(kSmartCheckInterval, r.smartCheckInterval);
  w.Copy(kReserved47, r.reserved47.data(), r.reserved47.size());
  return out;
}

OptionsRecord DecodeOptionsRecord(std::span<const uint8_t> bytes) {
  OptionsBytes padded{};
  // Padding first lets each read below run at a fixed offset without a length check: from 96
  // bytes, offsets 96 to 99 read as zero, and from 150 only the first 100 are copied.
  std::copy_n(bytes.begin(), std::min(bytes.size(), padded.size()), padded.begin());
  ByteView v(padded.data(), padded.size());
  OptionsRecord r;
  v.CopyTo(0, r.reserved0.data(), r.reserved0.size());
  r.pollInterval = v.I32(kPollInterval);
  r.errorThreshold = v.I32(kErrorThreshold);
  r.failDriveOnThreshold = v.I32(kFailDriveOnThreshold);
  r.autoRebuild = v.I32(kAutoRebuild);
  r.reservedWord = v.I32(kReservedWord);
  r.stopRebuildOnThreshold = v.I32(kStopRebuildOnThreshold);
  r.correctMismatches = v.I32(kCorrectMismatches);
  r.activityLogSize = v.I32(kActivityLogSize);
  r.controllerSettingCopy = v.I32(kControllerSettingCopy);
  // Kept as the raw byte, not reduced to 0 or 1, so that 0xFE encodes back as 0xFE.
  r.smartEnabled = v.U8(kSmartEnabled);
  r.smartCheckInterval = v.I32(kSmartCheckInterval);
  v.CopyTo(kReserved47, r.reserved47.data(), r.reserved47.size());
  return r;
}

void SetDefaultSettings(OptionsRecord& r) {
  // Clears the reserved bytes and reservedWord as well, so nothing of the earlier record survives
  // a reset.
  r = OptionsRecord{};
  r.pollInterval = 5;
  r.errorThreshold = 32;
  r.failDriveOnThreshold = 0;
  r.autoRebuild = 1;
  r.stopRebuildOnThreshold = 0;
  r.correctMismatches = 0;
  r.activityLogSize = 100;
  r.controllerSettingCopy = 50;
  r.smartEnabled = 1;
  r.smartCheckInterval = 60;
}

}  // namespace orvik
