// The configuration block clients read and write back (842 bytes), its
// logical-drive entries (101 bytes), the proposal request (888 bytes) and the
// proposal list (1650 bytes), as the requests decode and encode them;
// little-endian.
//
// ConfigurationImage:
//   0 u16 809 (written by the daemon, not read)   2 u8 1 (likewise)
//   3 u8 entry count (at most 8)                  4 + 101k ImageEntry k (k 0..7)
//   812 u8 hot-spare count                        813 29 bytes hot-spare drive codes
// ImageEntry:
//   0 u16 783, 2 u8 1 (from the daemon's image; 0 in proposals; not read)
//   3 u32 number (the IRCD sector slot)   7 u32 kind (1 RAID 0, 2 RAID 1, 3 RAID 10)
//   11 u32 state   15 u32 start in 512-byte sectors   19 u32 size in KiB
//   23 u32 stripe value   27 u32 drives per span
//   31 4 bytes first span's drive codes, 35 4 bytes second span's (0xFF-filled)
//   39 32 bytes device path text   71 u8 first span number, 72 u8 second (0xFF none)
//   73 28 bytes zero
// ProposalRequest:
//   0 3 bytes not read   3 ConfigurationImage   845 u8 mode (1 one group, 2 RAID 10)
//   846 4 codes group 1   850 4 codes group 2   854 30 bytes not read   884 u32 add flag
// ProposalList: bytes 0-2 zero, 3 u8 count (at most 16), ImageEntry j at 4 + 101j.
//
// Drive codes are the clients' codes (serial ATA slaves as 4 and 6); 0xFF
// ends a list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"

namespace orvik {

inline constexpr size_t kConfigurationImageSize = 842;
inline constexpr size_t kImageEntrySize = 101;
inline constexpr size_t kImageMaxEntries = 8;
inline constexpr size_t kImageMaxHotSpares = 29;
inline constexpr size_t kProposalRequestSize = 888;
// What the mode and the groups need; the add flag follows.
inline constexpr size_t kProposalRequestCoreSize = 884;
inline constexpr size_t kProposalListSize = 1650;
inline constexpr size_t kProposalListMax = 16;
inline constexpr uint8_t kNoDriveCode = 0xFF;
inline constexpr uint8_t kNoSpanNumber = 0xFF;

inline constexpr uint16_t kImageTag = 809;
inline constexpr uint16_t kImageEntryTag = 783;

using DriveCodes = std::array<uint8_t, 4>;
inline constexpr DriveCodes kNoDriveCodes{kNoDriveCode, kNoDriveCode, kNoDriveCode, kNoDriveCode};

// Codes before the first 0xFF (at most 4).
size_t DriveCodeCount(const DriveCodes& codes);

// Zero when created, as in a zeroed block; absent codes and spans are 0xFF
// only where the builder sets them so.
struct ImageEntry {
  uint16_t tag = 0;
  uint8_t version = 0;
  uint32_t number = 0;
  uint32_t kind = 0;
  uint32_t state = 0;
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t stripe = 0;
  uint32_t drivesPerSpan = 0;
  DriveCodes firstSpan{};
  DriveCodes secondSpan{};
  std::array<uint8_t, 32> devicePath{};
  uint8_t firstSpanNumber = 0;
  uint8_t secondSpanNumber = 0;
  bool operator==(const ImageEntry&) const = default;
};

struct ConfigurationImage {
  uint16_t tag = 0;
  uint8_t version = 0;
  uint8_t entryCount = 0;  // as sent; only kImageMaxEntries entries exist
  std::array<ImageEntry, kImageMaxEntries> entries{};
  uint8_t hotSpareCount = 0;  // as sent
  std::array<uint8_t, kImageMaxHotSpares> hotSpares{};

  // The entries and spare codes that exist, whatever the counts claim.
  size_t UsableEntryCount() const;
  size_t UsableHotSpareCount() const;
  bool operator==(const ConfigurationImage&) const = default;
};

void EncodeImageEntry(const ImageEntry& entry, std::span<uint8_t, kImageEntrySize> out);
ImageEntry DecodeImageEntry(std::span<const uint8_t, kImageEntrySize> in);

Bytes EncodeConfigurationImage(const ConfigurationImage& image);
// nullopt for fewer than 842 bytes.
std::optional<ConfigurationImage> DecodeConfigurationImage(std::span<const uint8_t> bytes);

struct ProposalRequest {
  ConfigurationImage image;
  uint8_t mode = 0;
  DriveCodes group1{};
  DriveCodes group2{};
  uint32_t addFlag = 0;
};

// nullopt for fewer than 888 bytes.
std::optional<ProposalRequest> DecodeProposalRequest(std::span<const uint8_t> bytes);
Bytes EncodeProposalRequest(const ProposalRequest& request);

// At most 16 proposals are encoded.
Bytes EncodeProposalList(const std::vector<ImageEntry>& proposals);
// nullopt for fewer than 1650 bytes; a count above 16 reads 16 entries.
std::optional<std::vector<ImageEntry>> DecodeProposalList(std::span<const uint8_t> bytes);

}  // namespace orvik
