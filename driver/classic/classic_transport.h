// The classic driver's requests, one fixed-size ioctl each on the open
// control device. There is no command channel: the block is the request.
// Every outcome is counted on the driver link; a failure is traced with its
// errno every time and logged once until the request answers again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "driver/classic/wire/classic_activity.h"
#include "driver/classic/wire/classic_adapter_list.h"
#include "driver/classic/wire/classic_config_table.h"
#include "driver/classic/wire/classic_driver_version.h"
#include "driver/classic/wire/classic_error_entry.h"
#include "driver/classic/wire/classic_error_log.h"
#include "driver/classic/wire/classic_options.h"
#include "driver/classic/wire/classic_spare_table.h"
#include "driver/driver_handle.h"
#include "driver/shared/driver_link.h"
#include "platform/driver_device.h"

namespace orvik {

class MessageLog;

inline constexpr const char* kClassicModule = "DriverAccessLinux";

class ClassicTransport {
 public:
  ClassicTransport(DriverDevice& device, const DriverHandle& handle, DriverLink& link,
                   MessageLog& log)
      : device_(device), handle_(handle), link_(link), log_(log) {}

  // The ioctl's own result (positive results kept), or -errno. `length`
  // bytes of `block` travel; the block may be longer.
  int Send(uint32_t code, std::span<uint8_t> block, size_t length);
  int Send(uint32_t code, std::span<uint8_t> block) { return Send(code, block, block.size()); }
  // The same on another descriptor (a reopen's probe).
  int SendOn(int fd, uint32_t code, std::span<uint8_t> block, size_t length);

  int SetOptions(const classic::DriverOptions& options);
  int ReadDriverVersion(classic::DriverVersion* out);
  int ReadAdapterList(classic::AdapterList* out);
  // Only the usable entries and slots are filled in (see
  // DecodeUsedConfigTable); the block is read into a buffer kept for the
  // next read, so a poll cycle neither copies nor allocates 40 KB.
  int ReadConfigTable(classic::ConfigTable* out);
  int ReadSpareTable(classic::SpareTable* out);
  // 1 with an entry in `out`, 0 when none is left, or -errno.
  int NextErrorEntry(classic::ErrorEntry* out);
  // Sends the block and decodes the answer into it.
  int Activity(classic::ActivityBlock* block);
  int ReadErrorLog(int32_t logicalDriveId, int32_t memberIndex, classic::ErrorLog* out);

 private:
  DriverDevice& device_;
  const DriverHandle& handle_;
  DriverLink& link_;
  MessageLog& log_;
  // Last errno logged per request number (the code's low byte); 0 answered.
  std::array<std::atomic<int>, 256> toldError_{};
  std::mutex tableLock_;  // the poll cycle and the workers share the buffer
  Bytes tableBlock_;
};

}  // namespace orvik
