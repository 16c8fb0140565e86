/*
 * Converts configuration images, proposal requests and proposal lists between structs and
 * fixed-size byte blocks. The three formats share one entry codec, and the image codec serves both
 * the plain image and the copy embedded in a proposal request. Encoders start from a zeroed block,
 * so bytes that belong to no field go out as zero. Decoders of whole blocks check the length once
 * at the start and return nullopt if it is short; the fixed offsets used after that rely on this
 * check.
 */
#include "handlers/configuration_image.h"

#include <algorithm>

namespace orvik {
namespace {

// Eight entries of 101 bytes starting at 4 end at 812, where the hot-spare count sits; the 29
// spare codes from 813 then fill the image up to 842.
constexpr size_t kImageEntriesOffset = 4;
constexpr size_t kImageHotSpareCountOffset = 812;
constexpr size_t kImageHotSparesOffset = 813;

// The embedded image covers bytes 3 to 844, so the mode follows directly at 845.
constexpr size_t kRequestImageOffset = 3;
constexpr size_t kRequestModeOffset = 845;
constexpr size_t kRequestGroup1Offset = 846;
constexpr size_t kRequestGroup2Offset = 850;
constexpr size_t kRequestAddFlagOffset = 884;

constexpr size_t kListCountOffset = 3;
constexpr size_t kListEntriesOffset = 4;

// The span must hold the full image size. All eight entries are written whatever entryCount says,
// and both counts go out unchanged, even when they are larger than the arrays.
void EncodeImageInto(const ConfigurationImage& image, std::span<uint8_t> out) {
  ByteWriter w(out);
  w.U16(0, image.tag);
  w.U8(2, image.version);
  w.U8(3, image.entryCount);
  for (size_t k = 0; k < kImageMaxEntries; ++k)
    EncodeImageEntry(
        image.entries[k],
        out.subspan(kImageEntriesOffset + kImageEntrySize * k).first<kImageEntrySize>());
  w.U8(kImageHotSpareCountOffset, image.hotSpareCount);
  w.Copy(kImageHotSparesOffset, image.hotSpares.data(), image.hotSpares.size());
}

ConfigurationImage DecodeImageFrom(std::span<const uint8_t> in) {
  ByteView v(in);
  ConfigurationImage image;
  image.tag = v.U16(0);
  image.version = v.U8(2);
  image.entryCount = v.U8(3);
  // Entries past the count are decoded too, so an image that is decoded and encoded again keeps
  // them.
  for (size_t k = 0; k < kImageMaxEntries; ++k)
    image.entries[k] = DecodeImageEntry(
        in.subspan(kImageEntriesOffset + kImageEntrySize * k).first<kImageEntrySize>());
  image.hotSpareCount = v.U8(kImageHotSpareCountOffset);
  v.CopyTo(kImageHotSparesOffset, image.hotSpares.data(), image.hotSpares.size());
  return image;
}

}  // namespace

// Codes after the first 0xFF do not count even if they look valid: {0, 4, 0xFF, 9} gives 2.
size_t DriveCodeCount(const DriveCodes& codes) {
  size_t n = 0;
  while (n < codes.size() && codes[n] != kNoDriveCode) ++n;
  return n;
}

// The count comes from the sender and may be anything up to 255; 200 gives 8. Loops over entries
// need this bound to stay inside the array.
size_t ConfigurationImage::UsableEntryCount() const {
  return std::min<size_t>(entryCount, kImageMaxEntries);
}

size_t ConfigurationImage::UsableHotSpareCount() const {
  return std::min<size_t>(hotSpareCount, kImageMaxHotSpares);
}

void EncodeImageEntry(const ImageEntry& e, std::span<uint8_t, kImageEntrySize> out) {
  // The fields end at byte 72, so this fill is what makes bytes 73 to 100 zero when the caller's
  // buffer is not.
  std::fill(out.begin(), out.end(), 0);
  ByteWriter w(out.data(), out.size());
  w.U16(0, e.tag);
  w.U8(2, e.version);
  w.U32(3, e.number);
  w.U32(7, e.kind);
  w.U32(11, e.state);
  w.U32(15, e.start);
  w.U32(19, e.size);
  w.U32(23, e.stripe);
  w.U32(27, e.drivesPerSpan);
  w.Copy(31, e.firstSpan.data(), 4);
  w.Copy(35, e.secondSpan.data(), 4);
  w.Copy(39, e.devicePath.data(), e.devicePath.size());
  w.U8(71, e.firstSpanNumber);
  w.U8(72, e.secondSpanNumber);
}

ImageEntry DecodeImageEntry(std::span<const uint8_t, kImageEntrySize> in) {
  ByteView v(in.data(), in.size());
  ImageEntry e;
  e.tag = v.U16(0);
  e.version = v.U8(2);
  e.number = v.U32(3);
  e.kind = v.U32(7);
  e.state = v.U32(11);
  e.start = v.U32(15);
  e.size = v.U32(19);
  e.stripe = v.U32(23);
  e.drivesPerSpan = v.U32(27);
  v.CopyTo(31, e.firstSpan.data(), 4);
  v.CopyTo(35, e.secondSpan.data(), 4);
  v.CopyTo(39, e.devicePath.data(), e.devicePath.size());
  e.firstSpanNumber = v.U8(71);
  e.secondSpanNumber = v.U8(72);
  return e;
}

Bytes EncodeConfigurationImage(const ConfigurationImage& image) {
  Bytes out(kConfigurationImageSize, 0);
  EncodeImageInto(image, out);
  return out;
}

std::optional<ConfigurationImage> DecodeConfigurationImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < kConfigurationImageSize) return std::nullopt;
  // Longer input is accepted, and whatever follows the image is ignored.
  return DecodeImageFrom(bytes.first(kConfigurationImageSize));
}

std::optional<ProposalRequest> DecodeProposalRequest(std::span<const uint8_t> bytes) {
  if (bytes.size() < kProposalRequestSize) return std::nullopt;
  ByteView v(bytes);
  ProposalRequest r;
  r.image = DecodeImageFrom(bytes.subspan(kRequestImageOffset, kConfigurationImageSize));
  r.mode = v.U8(kRequestModeOffset);
  v.CopyTo(kRequestGroup1Offset, r.group1.data(), 4);
  v.CopyTo(kRequestGroup2Offset, r.group2.data(), 4);
  r.addFlag = v.U32(kRequestAddFlagOffset);
  return r;
}

Bytes EncodeProposalRequest(const ProposalRequest& r) {
  Bytes out(kProposalRequestSize, 0);
  EncodeImageInto(r.image,
                  std::span<uint8_t>(out).subspan(kRequestImageOffset, kConfigurationImageSize));
  ByteWriter w(out);
  w.U8(kRequestModeOffset, r.mode);
  w.Copy(kRequestGroup1Offset, r.group1.data(), 4);
  w.Copy(kRequestGroup2Offset, r.group2.data(), 4);
  w.U32(kRequestAddFlagOffset, r.addFlag);
  return out;
}

Bytes EncodeProposalList(const std::vector<ImageEntry>& proposals) {
  Bytes out(kProposalListSize, 0);
  // With 17 proposals the last is dropped and the count byte says 16, so the count matches the
  // entries present.
  const size_t n = std::min(proposals.size(), kProposalListMax);
  out[kListCountOffset] = uint8_t(n);
  for (size_t j = 0; j < n; ++j)
    EncodeImageEntry(proposals[j], std::span<uint8_t>(out)
                                       .subspan(kListEntriesOffset + kImageEntrySize * j)
                                       .first<kImageEntrySize>());
  return out;
}

std::optional<std::vector<ImageEntry>> DecodeProposalList(std::span<const uint8_t> bytes) {
  if (bytes.size() < kProposalListSize) return std::nullopt;
  // The count byte is capped before it is used, because an entry past the sixteenth would lie
  // outside the length checked above.
  const size_t n = std::min<size_t>(bytes[kListCountOffset], kProposalListMax);
  std::vector<ImageEntry> out;
  for (size_t j = 0; j < n; ++j)
    out.push_back(DecodeImageEntry(
        bytes.subspan(kListEntriesOffset + kImageEntrySize * j).first<kImageEntrySize>()));
  return out;
}

}  // namespace orvik
