// Helpers for the simulator's tests: request buffers built by hand from the
// transport's tables (so the tests do not lean on the shared encoders), a
// temporary root, and a simulator on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sim/simulator.h"
#include "tests/harness/manual_clock.h"

namespace orvik::sim::testing {

// Stores the low byte first: 0x40046D01 becomes 01 6D 04 40. The buffer must already reach to off
// + 4.
inline void Put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const Bytes& b, size_t off) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would run
  // into the sign bit.
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}
inline uint16_t Get16(const Bytes& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }

// Character-device request (ioctl 0x40046D01): max(in, out) + 63 bytes.
inline Bytes CharRequest(uint32_t code, uint32_t in, uint32_t out, const Bytes& payload = {}) {
  // Both directions share one buffer, so the larger length sets its size. With in = 16 and out =
  // 1024, m is 1024, the buffer has 1087 bytes and the two leading words are 36 and 1044.
  uint32_t m = in > out ? in : out;
  Bytes b(m + 63, 0);
  Put32(b, 0, in + 20);
  Put32(b, 4, out + 20);
  Put32(b, 8, 1);
  const char sig[8] = {'Q', 'U', 'O', 'R', 'N', 'I', 'T', 0};
  for (int i = 0; i < 8; ++i) b[12 + size_t(i)] = uint8_t(sig[i]);
  Put32(b, 42, 20);
  Put32(b, 50, code);
  Put32(b, 58, m);
  // The payload starts at byte 62, so m bytes fit with one to spare.
  for (size_t i = 0; i < payload.size(); ++i) b[62 + i] = payload[i];
  return b;
}

// SCSI pass-through request (ioctl 1): 4114 bytes, payload length n.
inline Bytes PassRequest(uint32_t code, uint32_t n, const Bytes& payload = {}) {
  // The size is fixed whatever n is. With the payload at byte 38, at most 4076 bytes fit.
  Bytes b(4114, 0);
  Put32(b, 0, n + 20);
  Put32(b, 4, n + 20);
  b[8] = 0xE0;
  Put32(b, 18, 20);
  Put32(b, 26, code);
  Put32(b, 34, n);
  for (size_t i = 0; i < payload.size(); ++i) b[38 + i] = payload[i];
  return b;
}

// Packs words for use as a payload. A larger size pads with zeros: U32s({1, 2}, 16) gives 16 bytes
// with the last eight zero; a smaller one is raised to fit the words.
inline Bytes U32s(std::initializer_list<uint32_t> words, size_t size = 0) {
  Bytes b(std::max(size, words.size() * 4), 0);
  size_t at = 0;
  for (uint32_t w : words) {
    Put32(b, at, w);
    at += 4;
  }
  return b;
}

// A file that cannot be opened reads as an empty string, so a test that must tell the two apart
// has to check for the file itself.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string ScenarioPath(const std::string& name) {
  return std::string(ORVIK_SOURCE_DIR) + "/sim/scenarios/" + name;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's in place, so it needs this modifiable string. If
    // it fails, the path is left empty.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvik-sim-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A simulator on a manual clock, talked to without a socket.
class SimFixture {
 public:
  explicit SimFixture(const std::string& scenarioFile = "default.json") {
    auto s = Simulator::FromFile(ScenarioPath(scenarioFile), SimulatorOptions{&clock});
    // A constructor cannot use the ASSERT macros, which return. After a failed load the test is
    // marked failed and sim stays null.
    EXPECT_TRUE(s.ok()) << s.message();
    if (s.ok()) sim = std::move(s).value();
  }
  static std::unique_ptr<SimFixture> FromJson(const std::string& json) {
    // The private constructor skips loading the default scenario. The fixture lives on the heap
    // from the start because the simulator keeps a pointer to its clock, which must not move.
    auto f = std::unique_ptr<SimFixture>(new SimFixture(0));
    auto s = Simulator::FromJson(json, SimulatorOptions{&f->clock});
    EXPECT_TRUE(s.ok()) << s.message();
    if (s.ok()) f->sim = std::move(s).value();
    return f;
  }

  int Open(const std::string& path, int* error = nullptr) {
    simlink::Request r;
    r.op = simlink::Op::kOpen;
    r.path = path;
    simlink::Reply reply = sim->Handle(r);
    if (error) *error = reply.error;
    return reply.result;
  }
  // ioctl on `handle` (opens the control device when -1); the buffer is
  // replaced by the reply's. Returns the result; errno in *error.
  int Ioctl(Bytes& buffer, unsigned long request, int handle = -1, int* error = nullptr) {
    if (handle < 0) handle = ControlHandle();
    simlink::Request r;
    r.op = simlink::Op::kIoctl;
    r.handle = handle;
    r.ioctlRequest = request;
    r.buffer = buffer;
    simlink::Reply reply = sim->Handle(r);
    // The reply replaces the buffer whether or not the call succeeded, so a test that repeats a
    // request has to build it again.
    buffer = reply.buffer;
    if (error) *error = reply.error;
    return reply.result;
  }
  // For CharRequest buffers. A PassRequest buffer goes through Ioctl with request 1.
  int Char(Bytes& buffer, int* error = nullptr) { return Ioctl(buffer, 0x40046D01, -1, error); }

  ControlResult Ctl(const std::vector<std::string>& args) { return sim->Control(args); }
  void Run(const std::vector<std::string>& args) {
    auto r = Ctl(args);
    EXPECT_TRUE(r.ok) << args[0] << ": " << r.text;
  }

  int ControlHandle() {
    // Opened on first use and then shared by later calls. A negative result counts as not open, so
    // the next call tries again.
    if (control_ < 0) control_ = Open("/dev/quoridedev");
    return control_;
  }

  // Declared before sim so that it is destroyed after it; the simulator reads this clock for as
  // long as it lives.
  test::ManualClock clock;
  std::unique_ptr<Simulator> sim;

 private:
  explicit SimFixture(int) {}
  int control_ = -1;
};

}  // namespace orvik::sim::testing
