/*
 * Turns a client's image and chosen drive codes into candidate logical drives.
 * ProposeLogicalDrives rounds the image's sizes, picks the kinds to offer, has FreeRegions map the
 * first group-1 drive, and builds entries from the free stretches. The rounding has to come before
 * the mapping, because the end of a used region is computed from the entry's size. Sizes are in
 * KiB while starts and ends are in 512-byte sectors, which is where the factors of 2 come from.
 */
#include "handlers/proposals.h"

#include <algorithm>
#include <limits>

#include "database/drive_selection.h"

namespace orvik {
namespace {

// Sizes and starts are computed in 64 bits and compared with this before they are narrowed to an
// entry's 32-bit fields.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr size_t kRegionTableSize = 32;

// Clears the low 12 bits, which works because 4096 is a power of two: 344067 becomes 344064.
uint64_t RoundDown4096(uint64_t kib) { return kib & ~uint64_t(4095); }

const PhysicalDriveRecord* DriveOfCode(const ConfigDatabase& db, uint8_t code) {
  return FindDriveByPosition(db, 0, FromClientDriveCode(db, code));
}

bool Contains(const DriveCodes& codes, uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The last sector an image entry occupies on each of its drives.
std::optional<uint64_t> EntryEnd(const ImageEntry& e) {
  const uint64_t start = e.start;
  switch (e.kind) {
    // A RAID 0 size is the total over its m drives, so each holds size * 2 / m sectors. Start
    // 100000 and size 204800 on two drives end at 304799.
    case kKindRaid0: {
      const size_t m = DriveCodeCount(e.firstSpan);
      if (m == 0) return std::nullopt;
      return start + uint64_t(e.size) * 2 / m - 1;
    }
    // Each mirror holds the full size: start 400000 and size 40960 end at 400000 + 81920 - 1 =
    // 481919.
    case kKindRaid1:
      return start + uint64_t(e.size) * 2 - 1;
    // Each drive holds half of the size, and half the KiB count times two sectors is the size
    // itself.
    case kKindRaid10:
      return start + uint64_t(e.size) - 1;
    default:
      return 0;
  }
}

ImageEntry BlankProposal() {
  ImageEntry p;
  p.firstSpan = kNoDriveCodes;
  p.secondSpan = kNoDriveCodes;
  p.firstSpanNumber = kNoSpanNumber;
  p.secondSpanNumber = kNoSpanNumber;
  return p;
}

// Copies only the first n codes, so whatever a client left behind its terminator does not reach a
// proposal. n must not exceed the length of the code array.
DriveCodes FirstCodes(const DriveCodes& codes, size_t n) {
  DriveCodes out = kNoDriveCodes;
  std::copy_n(codes.begin(), n, out.begin());
  return out;
}

// With the add flag: offline when a chosen drive is missing or failed.
uint32_t Raid0State(const ConfigDatabase& db, const DriveCodes& group1, size_t g1) {
  for (size_t i = 0; i < g1; ++i) {
    const PhysicalDriveRecord* d = DriveOfCode(db, group1[i]);
    if (!d || d->state == kDriveFailed) return kLogicalDriveOffline;
  }
  return kLogicalDriveOptimal;
}

// Reads exactly two codes; KindsToPropose offers RAID 1 only for a group of two. Null drives are
// settled first, so both pointers are valid where the states are read.
uint32_t Raid1State(const ConfigDatabase& db, const DriveCodes& group1) {
  const PhysicalDriveRecord* a = DriveOfCode(db, group1[0]);
  const PhysicalDriveRecord* b = DriveOfCode(db, group1[1]);
  if (!a && !b) return kLogicalDriveOffline;
  if (!a || !b) return kLogicalDriveDegraded;
  const bool aFailed = a->state == kDriveFailed;
  const bool bFailed = b->state == kDriveFailed;
  if (aFailed && bFailed) return kLogicalDriveOffline;
  if (aFailed || bFailed) return kLogicalDriveDegraded;
  return kLogicalDriveOptimal;
}

enum class Proposed { kRaid0, kRaid1, kRaid10 };

// The order of the returned kinds becomes the order of the proposals. Two groups get RAID 10 and
// only over an empty image; a full image gets nothing; RAID 1 needs exactly two drives in the
// group.
std::vector<Proposed> KindsToPropose(size_t n, uint8_t mode, size_t g1) {
  if (n == 0 && mode == 2) return {Proposed::kRaid10};
  if (n >= kImageMaxEntries || (n > 0 && mode == 2)) return {};
  if (g1 == 2) return {Proposed::kRaid0, Proposed::kRaid1};
  return {Proposed::kRaid0};
}

}  // namespace

SmallestDriveResult SmallestDrive(const ConfigDatabase& db, const DriveCodes& codes) {
  SmallestDriveResult r{true, nullptr};
  for (size_t i = 0; i < DriveCodeCount(codes); ++i) {
    const PhysicalDriveRecord* d = DriveOfCode(db, codes[i]);
    // One unknown code voids the whole result, including a smaller drive already found.
    if (!d) return {false, nullptr};
    // The strict comparison keeps the earlier code when sizes are equal.
    if (!r.drive || d->size < r.drive->size) r.drive = d;
  }
  return r;
}

// Gaps are reused: entries numbered 0 and 2 give 1, whatever their order in the image.
uint8_t NextFreeLogicalDriveNumber(const ConfigurationImage& image) {
  for (uint32_t number = 0; number < kImageMaxEntries; ++number) {
    bool taken = false;
    for (size_t k = 0; k < image.UsableEntryCount(); ++k)
      taken = taken || image.entries[k].number == number;
    if (!taken) return uint8_t(number);
  }
  return 255;
}

bool NormalizeImageSizes(ConfigurationImage& image) {
  for (size_t k = 0; k < image.UsableEntryCount(); ++k) {
    ImageEntry& e = image.entries[k];
    const uint64_t m = DriveCodeCount(e.firstSpan);
    if (e.kind == kKindRaid0) {
      if (m == 0) return false;
      // The share is rounded, not the total, so the size stays divisible by m: 20000 KiB on three
      // drives is a share of 6666, rounded to 4096, and a size of 12288.
      e.size = uint32_t(RoundDown4096(e.size / m) * m);
    } else if (e.kind == kKindRaid1) {
      e.size = uint32_t(RoundDown4096(e.size));
    } else {
      e.size = uint32_t(RoundDown4096(e.size / 2) * 2);
    }
  }
  return true;
}

std::optional<std::vector<DriveRegion>> FreeRegions(const ConfigDatabase& db,
                                                    const ConfigurationImage& image,
                                                    const DriveCodes& group1) {
  const SmallestDriveResult smallest = SmallestDrive(db, group1);
  // An empty group comes back as ok with a null drive, so both tests are needed. Past this line
  // group1[0] is known to name a drive.
  if (!smallest.ok || !smallest.drive) return std::nullopt;

  std::vector<DriveRegion> used;
  for (size_t k = 0; k < image.UsableEntryCount(); ++k) {
    const ImageEntry& e = image.entries[k];
    if (!Contains(e.firstSpan, group1[0]) && !Contains(e.secondSpan, group1[0])) continue;
    // An entry number is recorded once; the first entry on the drive that carries it wins.
    const bool known = std::any_of(used.begin(), used.end(),
                                   [&](const DriveRegion& r) { return r.number == e.number; });
    if (known || used.size() == kRegionTableSize) continue;
    const std::optional<uint64_t> end = EntryEnd(e);
    if (!end) return std::nullopt;
    used.push_back({true, e.number, e.start, *end});
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const DriveRegion& a, const DriveRegion& b) { return a.start < b.start; });

  // Regions that overlap what came before are taken as they are, so the
  // walk never goes back and offers no region twice.
  const uint64_t limit = uint64_t(smallest.drive->size) * 2;
  std::vector<DriveRegion> out;
  size_t next = 0;
  // Each round either consumes a used region or moves b past a free one, so the walk ends. Used
  // regions that start at or beyond the limit are not listed.
  for (uint64_t b = 0; b < limit;) {
    if (next < used.size() && used[next].start <= b) {
      out.push_back(used[next]);
      // A region nested in an earlier one must not pull b back: after 100000 to 304799, one ending
      // at 166383 leaves b at 304800.
      b = std::max(b, used[next].end + 1);
      ++next;
      continue;
    }
    uint64_t end = limit - 1;
    // The next used region starts after b here, so the subtraction cannot wrap and the gap holds
    // at least one sector.
    if (next < used.size()) end = std::min(end, used[next].start - 1);
    out.push_back({false, 0, b, end});
    b = end + 1;
  }
  return out;
}

std::optional<std::vector<ImageEntry>> ProposeLogicalDrives(const ConfigDatabase& db,
                                                            ProposalRequest request, bool addFlag) {
  // The request was passed by value, so the rounding below changes this copy and not the caller's
  // image.
  ConfigurationImage& image = request.image;
  if (!NormalizeImageSizes(image)) return std::nullopt;
  const size_t g1 = DriveCodeCount(request.group1);
  const size_t g2 = request.mode > 1 ? DriveCodeCount(request.group2) : 0;
  if (g1 == 0) return std::nullopt;

  const size_t n = image.entryCount;
  const std::vector<Proposed> kinds = KindsToPropose(n, request.mode, g1);
  std::vector<ImageEntry> list;
  // An empty list means a valid request with nothing to offer, as opposed to nullopt for a refused
  // one.
  if (kinds.empty()) return list;

  const std::optional<std::vector<DriveRegion>> regions = FreeRegions(db, image, request.group1);
  if (!regions) return std::nullopt;
  // All proposals carry the same number and span number: they are alternatives to choose between,
  // each computed against the image alone.
  const uint32_t number = n > 0 ? NextFreeLogicalDriveNumber(image) : 0;
  // A full image has already returned above, so n - 1 stays inside the entries.
  const uint8_t spanNumber = n > 0 ? uint8_t(image.entries[n - 1].firstSpanNumber + 1) : 0;

  for (Proposed kind : kinds) {
    for (const DriveRegion& region : *regions) {
      if (region.used || list.size() == kProposalListMax) continue;
      ImageEntry p = BlankProposal();
      if (kind == Proposed::kRaid10) {
        const SmallestDriveResult first = SmallestDrive(db, request.group1);
        const SmallestDriveResult second = SmallestDrive(db, FirstCodes(request.group2, g2));
        if (!second.ok) return std::nullopt;
        // Not null: FreeRegions has already found a smallest drive for this same group.
        const PhysicalDriveRecord* d = first.drive;
        // An empty second group yields a null drive, and the first group's drive then decides the
        // size.
        if (second.drive && second.drive->size <= d->size) d = second.drive;
        // Two mirrored spans each contribute one share: a smallest drive of 36000 KiB gives 32768
        // * 2 = 65536.
        const uint64_t size = RoundDown4096(d->size) * 2;
        if (size > kU32Max) continue;
        p.number = 0;
        p.kind = kKindRaid10;
        p.size = uint32_t(size);
        p.stripe = kProposalStripe;
        p.drivesPerSpan = 2;
        p.firstSpan = FirstCodes(request.group1, g1);
        p.secondSpan = FirstCodes(request.group2, g2);
        p.firstSpanNumber = 0;
        p.secondSpanNumber = 1;
      } else {
        // Both ends are inclusive, hence the + 1; halving turns sectors into KiB. Sectors 688128
        // to 819199 are 131072 sectors, a share of 65536, which just meets the minimum.
        const uint64_t share = RoundDown4096((region.end - region.start + 1) / 2);
        if (share < kProposalMinimumKiB) continue;
        const uint64_t size = kind == Proposed::kRaid0 ? share * g1 : share;
        // A start is counted in sectors, so on a large drive it can outgrow 32 bits even where the
        // size fits.
        if (size > kU32Max || region.start > kU32Max) continue;
        p.number = number;
        p.kind = kind == Proposed::kRaid0 ? kKindRaid0 : kKindRaid1;
        if (addFlag)
          p.state = kind == Proposed::kRaid0 ? Raid0State(db, request.group1, g1)
                                             : Raid1State(db, request.group1);
        p.start = uint32_t(region.start);
        p.size = uint32_t(size);
        p.stripe = std::min<uint32_t>(p.size, kProposalStripe);
        p.drivesPerSpan = kind == Proposed::kRaid0 ? uint32_t(g1) : 2;
        p.firstSpan = FirstCodes(request.group1, g1);
        p.firstSpanNumber = spanNumber;
      }
      list.push_back(p);
    }
  }
  return list;
}

ProposalRequest ReadyDrivesRequest(const ConfigDatabase& db) {
  ProposalRequest r;
  r.mode = 1;
  r.group1 = kNoDriveCodes;
  size_t i = 0;
  for (const PhysicalDriveRecord& d : db.physicalDriveList) {
    // Stops before a further ready drive would be written past the end of the group.
    if (i == r.group1.size()) break;
    // A drive without a controller record passes this test; only one tied to a controller other
    // than 0 is left out.
    if (d.state != kDriveReady || (d.controller && d.controller->number != 0)) continue;
    r.group1[i++] = DrivePositionCode(d);
  }
  return r;
}

}  // namespace orvik
