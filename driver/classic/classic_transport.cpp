/*
 * Carries out the classic driver's requests as blocking calls on its control device. The typed
 * methods encode or zero a block, pass it through Send to SendOn, and decode the answer into the
 * caller's object only when the result is not negative, so a failed read leaves that object
 * untouched. SendOn is the one place that talks to the device, and there results become -errno,
 * the driver link is told and repeated failures are kept from filling the log. The configuration
 * table uses a shared buffer under a lock; the other requests use a block of their own.
 */
#include "driver/classic/classic_transport.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "log/message_log.h"

namespace orvik {

int ClassicTransport::Send(uint32_t code, std::span<uint8_t> block, size_t length) {
  return SendOn(handle_.fd.load(), code, block, length);
}

int ClassicTransport::SendOn(int fd, uint32_t code, std::span<uint8_t> block, size_t length) {
  // These two refusals return before the device is called, so they are neither counted on the link
  // nor logged.
  if (fd < 0) return -EBADF;
  if (length > block.size()) return -EINVAL;
  DeviceIoctlResult r = device_.Ioctl(fd, code, block.data(), length);
  // Indexed by the low byte: code 0x9DC46502 uses element 2. Codes that differ only in higher
  // bytes would share an element.
  std::atomic<int>& told = toldError_[code & 0xFF];
  if (r.result < 0) {
    // A failure without an errno becomes EIO, since returning -0 would look like success.
    const int error = r.error > 0 ? r.error : EIO;
    link_.Failed(error);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
    const std::string reason = DriverErrorText(error);
    log_.TraceMessage(TRACE_ERRORS,
                      std::string("Driver request ") + hex + " failed: " + reason + "\n");
    // The exchange stores the new errno and yields the old one in a single step, so of several
    // threads failing alike only one logs. A different errno is logged again.
    if (told.exchange(error) != error)
      log_.LogMessage(kClassicModule, __LINE__, SEVERITY_WARNING, "Driver request %s failed: %s",
                      hex, reason.c_str());
    return -error;
  }
  // Clearing the element lets the next failure be logged anew, even with the same errno.
  told.store(0);
  link_.Answered();
  return r.result;
}

int ClassicTransport::SetOptions(const classic::DriverOptions& options) {
  Bytes block = classic::EncodeDriverOptions(options);
  return Send(classic::kSetOptionsRequest, block);
}

int ClassicTransport::ReadDriverVersion(classic::DriverVersion* out) {
  Bytes block(classic::kDriverVersionSize, 0);
  int r = Send(classic::kDriverVersionRequest, block);
  if (r < 0) return r;
  *out = *classic::DecodeDriverVersion(block);
  return r;
}

int ClassicTransport::ReadAdapterList(classic::AdapterList* out) {
  Bytes block(classic::kAdapterListSize, 0);
  int r = Send(classic::kAdapterListRequest, block);
  if (r < 0) return r;
  *out = *classic::DecodeAdapterList(block);
  return r;
}

int ClassicTransport::ReadConfigTable(classic::ConfigTable* out) {
  // Held through the decoding too, because another reader would overwrite the buffer while it is
  // being decoded.
  std::lock_guard<std::mutex> hold(tableLock_);
  if (tableBlock_.size() != classic::kConfigTableSize)
    tableBlock_.assign(classic::kConfigTableSize, 0);
  int r = Send(classic::kConfigTableRequest, tableBlock_);
  if (r < 0) return r;
  classic::DecodeUsedConfigTable(tableBlock_, *out);
  return r;
}

int ClassicTransport::ReadSpareTable(classic::SpareTable* out) {
  Bytes block(classic::kSpareTableSize, 0);
  int r = Send(classic::kSpareTableRequest, block);
  if (r < 0) return r;
  *out = *classic::DecodeSpareTable(block);
  return r;
}

int ClassicTransport::NextErrorEntry(classic::ErrorEntry* out) {
  Bytes block(classic::kErrorEntrySize, 0);
  int r = Send(classic::kErrorEntryRequest, block);
  // Zero means an empty queue and leaves `out` alone; any positive result is returned as 1.
  if (r <= 0) return r;
  *out = *classic::DecodeErrorEntry(block);
  return 1;
}

int ClassicTransport::Activity(classic::ActivityBlock* block) {
  Bytes bytes = classic::EncodeActivityBlock(*block);
  int r = Send(classic::kActivityRequest, bytes);
  if (r < 0) return r;
  *block = *classic::DecodeActivityBlock(bytes);
  return r;
}

int ClassicTransport::ReadErrorLog(int32_t logicalDriveId, int32_t memberIndex,
                                   classic::ErrorLog* out) {
  // The request covers 519 bytes; the buffer holds the whole log, its last
  // byte staying zero.
  Bytes block = classic::EncodeErrorLogBlock({logicalDriveId, memberIndex, {}});
  block.resize(classic::kErrorLogBufferSize, 0);
  int r = Send(classic::kErrorLogRequest, block, classic::kErrorLogBlockSize);
  if (r < 0) return r;
  *out = classic::DecodeErrorLogBlock(block)->log;
  return r;
}

}  // namespace orvik
