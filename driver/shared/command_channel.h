// The command procedure every MP133 (and MP) driver command follows: pack
// the request in the form chosen at detection, one ioctl on the shared
// descriptor, read the reply payload at its fixed place. No lock: each call
// has its own buffer, and the device seam carries concurrent calls.
//
// A failed command keeps its errno: it is the (negative) result, it goes
// to the error trace and, once until that command next succeeds with the
// same errno, to the message log (WARNING), and it is counted on the
// DriverLink when one is attached.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/driver_handle.h"
#include "driver/shared/driver_link.h"
#include "driver/shared/wire/command_transport.h"
#include "platform/driver_device.h"

namespace orvik {

class MessageLog;

struct CommandReply {
  Bytes payload;        // the reply payload area (m or n bytes)
  uint32_t result = 0;  // the reply header's result word
};

// ioctl(fd, request, buffer) through the seam: 0 success, else the negative
// errno (-EIO when the driver gave none).
int SendDriverRequest(DriverDevice& device, int fd, unsigned long request,
                      std::span<uint8_t> buffer);

// How a generation with a command table of its own packs a request; the
// channel uses the MP133 table without one.
class RequestBuilder {
 public:
  virtual ~RequestBuilder() = default;
  virtual std::optional<command_wire::CommandRequest> Build(command_wire::Form form, uint32_t code,
                                                            std::span<const uint8_t> payload,
                                                            command_wire::Access access) const = 0;
};

class CommandChannel {
 public:
  CommandChannel(DriverDevice& device, const DriverHandle& handle, const char* module)
      : device_(device), handle_(handle), module_(module) {}

  // Before any command is sent: where failures are traced and where every
  // outcome is counted. Either may stay unset.
  void Observe(MessageLog* log, DriverLink* link) {
    log_ = log;
    link_ = link;
  }

  // The form flag: true selects the character-device form. Set only by
  // detection, before any other thread exists.
  void SetCharDeviceForm(bool on) { charDeviceForm_.store(on); }
  bool charDeviceForm() const { return charDeviceForm_.load(); }
  command_wire::Form form() const {
    return charDeviceForm() ? command_wire::Form::kCharDevice : command_wire::Form::kPassThrough;
  }

  // Before any command is sent; `builder` lives as long as the channel.
  void UseRequestBuilder(const RequestBuilder* builder) { builder_ = builder; }

  // Runs command `code` with `payload` on the handle's descriptor. 0 with
  // the reply filled in (when `reply` is given); -EINVAL or -ENOMEM when
  // the request cannot be built (unknown command, payload too long, no
  // memory: nothing is sent), -EBADF without a descriptor, else the failed
  // ioctl's negative errno. The channel's module and `line` name the
  // call site in the warning a failure logs.
  int Send(int line, uint32_t code, std::span<const uint8_t> payload, CommandReply* reply,
           command_wire::Access access = command_wire::Access::kOnly);
  // The same on a descriptor that is not (yet) the handle's.
  int SendOn(int fd, int line, uint32_t code, std::span<const uint8_t> payload, CommandReply* reply,
             command_wire::Access access = command_wire::Access::kOnly);

  DriverDevice& device() { return device_; }

 private:
  DriverDevice& device_;
  const DriverHandle& handle_;
  const char* module_;
  MessageLog* log_ = nullptr;
  DriverLink* link_ = nullptr;
  // By command code: the errno its last failure was logged with, 0 after
  // a success.
  std::array<std::atomic<int>, 128> toldError_{};
  std::atomic<bool> charDeviceForm_{false};
  const RequestBuilder* builder_ = nullptr;
};

}  // namespace orvik
