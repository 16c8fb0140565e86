// For tests: a driver device that answers MP133 commands from a script
// written with the transport's literal offsets (command code at 50 or 26,
// reply payload at 62 or 28, result word at 54 or 20), and records every
// request it was sent. Header-only; not part of the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/driver_device.h"

namespace orvik::test {

struct SentRequest {
  std::string path;  // the node the handle was opened on
  unsigned long ioctlRequest = 0;
  uint32_t code = 0;
  Bytes buffer;   // as sent
  Bytes payload;  // the request payload area
};

struct ScriptedReply {
  bool fail = false;
  Bytes payload;
  uint32_t result = 0;
  int error = 5;  // errno of a failure
};

class ScriptedDriverDevice final : public DriverDevice {
 public:
  using Responder = std::function<ScriptedReply(const SentRequest&)>;

  // Paths that open; every other path fails with ENOENT.
  void AllowOpen(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    openable_.insert(path);
  }
  void On(uint32_t code, Responder r) {
    std::lock_guard<std::mutex> l(mu_);
    responders_[code] = std::move(r);
  }
  void OnPayload(uint32_t code, Bytes payload, uint32_t result = 0) {
    On(code, [payload, result](const SentRequest&) {
      return ScriptedReply{false, payload, result};
    });
  }
  // The command fails with `error` (EIO unless said).
  void Fail(uint32_t code, int error = 5) {
    On(code, [error](const SentRequest&) { return ScriptedReply{true, {}, 0, error}; });
  }

  std::vector<SentRequest> sent() const {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }
  std::vector<uint32_t> sentCodes() const {
    std::vector<uint32_t> codes;
    for (const SentRequest& r : sent()) codes.push_back(r.code);
    return codes;
  }
  size_t CountSent(uint32_t code) const {
    size_t n = 0;
    for (const SentRequest& r : sent()) n += r.code == code;
    return n;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> l(mu_);
    sent_.clear();
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> l(mu_);
    return opened_;
  }
  int closedCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return closed_;
  }

  DeviceOpenResult Open(const std::string& path, int /*flags*/) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!openable_.count(path)) return {-1, 2};
    opened_.push_back(path);
    paths_[nextHandle_] = path;
    return {nextHandle_++, 0};
  }

  DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                          size_t length) override {
    const bool charForm = request == 0x40046D01;
    const size_t codeAt = charForm ? 50 : 26;
    const size_t payloadAt = charForm ? 62 : 38;
    const size_t replyAt = charForm ? 62 : 28;
    const size_t resultAt = charForm ? 54 : 20;
    if (length < payloadAt) return {-1, 22};
    SentRequest r;
    r.ioctlRequest = request;
    r.code = LoadU32(buffer + codeAt);
    r.buffer.assign(buffer, buffer + length);
    uint32_t area = LoadU32(buffer + (charForm ? 58 : 34));
    size_t end = std::min(length, payloadAt + area);
    r.payload.assign(buffer + payloadAt, buffer + end);
    Responder responder;
    {
      std::lock_guard<std::mutex> l(mu_);
      r.path = paths_.count(handle) ? paths_[handle] : "";
      sent_.push_back(r);
      auto it = responders_.find(r.code);
      if (it != responders_.end()) responder = it->second;
    }
    if (!responder) return {-1, 5};
    ScriptedReply reply = responder(r);
    if (reply.fail) return {-1, reply.error};
    size_t n = std::min(reply.payload.size(), length - replyAt);
    if (n > 0) std::memcpy(buffer + replyAt, reply.payload.data(), n);
    StoreU32(buffer + resultAt, reply.result);
    return {0, 0};
  }

  void Close(int /*handle*/) override {
    std::lock_guard<std::mutex> l(mu_);
    ++closed_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> openable_;
  std::map<uint32_t, Responder> responders_;
  std::vector<SentRequest> sent_;
  std::vector<std::string> opened_;
  std::map<int, std::string> paths_;
  int nextHandle_ = 3;
  int closed_ = 0;
};

}  // namespace orvik::test
