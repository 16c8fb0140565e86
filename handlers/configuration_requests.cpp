/*
 * Answers the configuration-editing requests by translating between the clients' byte blocks and
 * the functions that read, propose and write configurations. Reading and proposing reply with an
 * encoded image or list, while applying and deleting reply with a status alone. The row table
 * names the checks made before a handler runs; applying a configuration has no version check there
 * and makes its own.
 */
#include "handlers/configuration_requests.h"

#include "common/bytes.h"
#include "handlers/configuration_image.h"
#include "handlers/configuration_snapshot.h"
#include "handlers/configuration_writing.h"
#include "handlers/proposals.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

// The image, then the 32-bit add flag.
constexpr size_t kApplyRequestSize = kConfigurationImageSize + 4;

void ReplyBytes(Message& r, const Bytes& bytes) { SetBinaryReply(r, kReplySuccess, bytes); }

void GetConfiguration(const Call& c, Message& r) {
  ReplyBytes(r, EncodeConfigurationImage(BuildConfigurationImage(c.db())));
}

void ProposeLogicalDrivesRequest(const Call& c, Message& r) {
  const std::optional<ProposalRequest> request = DecodeProposalRequest(c.request.payload());
  if (!request) return ReplyInvalidParameter(r);
  const auto list = ProposeLogicalDrives(c.db(), *request, request->addFlag != 0);
  if (!list) return ReplyFailure(r);
  ReplyBytes(r, EncodeProposalList(*list));
}

// Uses the same proposal code as a client's request, but with a request built from the ready
// drives and without the add option.
void ProposeFromReadyDrives(const Call& c, Message& r) {
  const auto list = ProposeLogicalDrives(c.db(), ReadyDrivesRequest(c.db()), false);
  if (!list) return ReplyFailure(r);
  // The reply has room for one proposal, so the first in the list is taken. Tag and version stay
  // 0, unlike in the image of the real configuration.
  ConfigurationImage image;
  image.entryCount = 1;
  if (!list->empty()) image.entries[0] = list->front();
  ReplyBytes(r, EncodeConfigurationImage(image));
}

void ApplyConfiguration(const Call& c, Message& r) {
  const std::span<const uint8_t> data = c.request.payload();
  if (data.size() < kApplyRequestSize) return ReplyInvalidParameter(r);
  if (!c.db().IrcdMajorAbove2()) return ReplyIrcd3Only(r);
  // The length check above asks for 846 bytes and the image needs 842, so decoding succeeds and
  // the dereference below has a value.
  const std::optional<ConfigurationImage> image = DecodeConfigurationImage(data);
  const bool add = ByteView(data).U32(kConfigurationImageSize) != 0;
  ReplyStatus(r, WriteConfiguration(c.ctx, *image, add) == 0);
}

void DeleteLogicalDriveRequest(const Call& c, Message& r) {
  ReplyStatus(r, DeleteLogicalDrive(c.ctx, uint32_t(c.p1)) == 0);
}

}  // namespace

std::vector<RequestRow> ConfigurationRequestRows() {
  using L = Lookup;
  constexpr Check kV3 = Check::kIrcd3First;
  return {
      {GET_CONFIGURATION, L::kNone, GetConfiguration, kV3, Access::kCached},
      {PROPOSE_LOGICAL_DRIVES, L::kNone, ProposeLogicalDrivesRequest, kV3},
      // The length is checked before the version.
      {APPLY_CONFIGURATION, L::kNone, ApplyConfiguration},
      {DELETE_LOGICAL_DRIVE, L::kParameter1, DeleteLogicalDriveRequest, kV3},
      {PROPOSE_FROM_READY_DRIVES, L::kNone, ProposeFromReadyDrives, kV3, Access::kCached},
  };
}

}  // namespace orvik
