/*
 * Carries one driver command from request to reply: Send takes the handle's descriptor, SendOn
 * builds the request and issues the ioctl through SendDriverRequest, then records the outcome.
 * Calls share the table of reported errors, whose entries are atomic.
 */
#include "driver/shared/command_channel.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "log/message_log.h"

namespace orvik {

int SendDriverRequest(DriverDevice& device, int fd, unsigned long request,
                      std::span<uint8_t> buffer) {
  DeviceIoctlResult r = device.Ioctl(fd, request, buffer.data(), buffer.size());
  if (r.result == 0) return 0;
  return r.error > 0 ? -r.error : -EIO;
}

int CommandChannel::Send(int line, uint32_t code, std::span<const uint8_t> payload,
                         CommandReply* reply, command_wire::Access access) {
  return SendOn(handle_.fd.load(), line, code, payload, reply, access);
}

int CommandChannel::SendOn(int fd, int line, uint32_t code, std::span<const uint8_t> payload,
                           CommandReply* reply, command_wire::Access access) {
  if (fd < 0) return -EBADF;
  std::optional<command_wire::CommandRequest> request;
  try {
    request = builder_ ? builder_->Build(form(), code, payload, access)
                       : command_wire::BuildRequest(form(), code, payload, access);
  } catch (const std::bad_alloc&) {
    return -ENOMEM;  // nothing was sent
  }
  if (!request) return -EINVAL;
  int r = SendDriverRequest(device_, fd, request->ioctlRequest, request->buffer);
  // Codes of 128 and above have no slot, so their failures reach the trace but not the message
  // log.
  std::atomic<int>* told = code < toldError_.size() ? &toldError_[code] : nullptr;
  if (r != 0) {
    if (link_) link_->Failed(-r);
    if (log_) {
      const std::string reason = DriverErrorText(-r);
      log_->TraceMessage(TRACE_ERRORS,
                         "Driver command " + std::to_string(code) + " failed: " + reason + "\n");
      // The exchange stores and compares in one step, so of two threads failing with the same
      // errno one logs. EIO, EIO, EBUSY gives two warnings.
      if (told && told->exchange(-r) != -r)
        log_->LogMessage(module_, line, SEVERITY_WARNING, "Driver command %u failed: %s",
                         unsigned(code), reason.c_str());
    }
    return r;
  }
  if (told) told->store(0);
  if (link_) link_->Answered();
  if (reply) {
    // The payload is a view into the request's buffer, which ends with this call, so the bytes are
    // copied out.
    std::span<const uint8_t> p = request->ReplyPayload();
    reply->payload.assign(p.begin(), p.end());
    reply->result = request->ReplyResult();
  }
  return 0;
}

}  // namespace orvik
