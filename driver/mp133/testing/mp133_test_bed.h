// For tests: a whole driver side in a temporary root, with the MP133 driver
// played by a ScriptedDriverDevice, and reply payloads built by hand at
// literal offsets (little-endian) so that the daemon's decoding is checked
// against them, not against its own encoders. Header-only; not part of the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/shared/testing/scripted_driver_device.h"
#include "driver/testing/driver_side_bed.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"
#include "tests/harness/harness.h"

namespace orvik::test {

// ---- Replies, byte by byte ----

struct AdapterFields {
  uint16_t number = 0;
  uint16_t pciDeviceId = 0x24DF;
  uint8_t bus = 0, device = 31, function = 2;
  uint32_t ch0v1 = 0x1F0, ch0v2 = 0x3F6, ch1v1 = 0x170, ch1v2 = 0x376;
};

inline Bytes AdapterListReply(const std::vector<AdapterFields>& adapters) {
  Bytes b(160, 0);
  StoreU32(&b[0], uint32_t(adapters.size()));
  for (size_t k = 0; k < adapters.size() && k < 4; ++k) {
    uint8_t* e = &b[4 + 39 * k];
    const AdapterFields& a = adapters[k];
    StoreU16(e + 0, a.number);
    StoreU32(e + 2, a.ch0v1);
    StoreU32(e + 6, a.ch0v2);
    StoreU32(e + 10, a.ch1v1);
    StoreU32(e + 14, a.ch1v2);
    StoreU32(e + 18, 0x11111111);  // adapter value 1
    StoreU16(e + 22, 0x2222);      // adapter value 2
    StoreU16(e + 24, 0x7777);      // adapter value 7
    StoreU16(e + 26, 0x8888);      // adapter value 8
    StoreU32(e + 28, 0x99999999);  // adapter value 9
    StoreU16(e + 32, 0x3333);      // adapter value 3
    StoreU16(e + 34, a.pciDeviceId);
    e[36] = a.bus;
    e[37] = a.device;
    e[38] = a.function;
  }
  return b;
}

struct EntryFields {
  uint16_t stripeValue = 16;
  uint8_t raidCode = 1;
  uint8_t state = 0;  // 4: not in use
  uint8_t drivesPerSpan = 2;
  uint8_t spanCount = 1;
  uint32_t shareSectors = 0;
  std::vector<std::vector<uint8_t>> spans;  // drive codes per span
  std::vector<uint32_t> starts;
};

// The 512-byte IRCD sector, version `major`.`minor`.
inline Bytes IrcdSector(const std::vector<EntryFields>& entries, char major = '3',
                        char minor = '0') {
  Bytes s(512, 0);
  std::memcpy(&s[0], "$_IDE$", 7);
  s[7] = uint8_t(major);
  s[8] = uint8_t(minor);
  s[9] = uint8_t(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = &s[16 + 48 * i];
    const EntryFields& x = entries[i];
    StoreU16(e + 0, x.stripeValue);
    e[2] = x.raidCode;
    e[3] = x.state;
    e[4] = x.drivesPerSpan;
    e[5] = x.spanCount;
    StoreU32(e + 16, x.shareSectors);
    for (size_t j = 0; j < x.spans.size() && j < 2; ++j) {
      uint8_t* span = e + 16 + 16 * j;
      if (j < x.starts.size()) StoreU32(span + 6, x.starts[j]);
      for (size_t k = 0; k < 4; ++k) span[12 + k] = k < x.spans[j].size() ? x.spans[j][k] : 0xFF;
    }
  }
  return s;
}

// Command 125's read reply: the two words, then the sector at 4.
inline Bytes ConfigSectorReply(const Bytes& sector) {
  Bytes b(516, 0);
  StoreU16(&b[0], 516);
  std::memcpy(&b[4], sector.data(), 512);
  return b;
}

struct DriveFields {
  uint32_t position = 0;
  std::string model = "QB-DISK 80GB   ";
  std::string serial = "SN0001  ";
  std::string firmware = "FW1.0 ";
  uint32_t transferMode = 14;
  uint32_t state = 0;
  uint32_t sectors = 160000000;
  bool present = true;
  uint8_t flag3 = 0;
};

// Entry i describes position i; the count covers all four entries.
inline Bytes DriveTableReply(const std::vector<DriveFields>& drives) {
  Bytes b(617, 0);
  b[0] = 4;
  for (const DriveFields& d : drives) {
    uint8_t* e = &b[1 + 154 * (d.position & 3)];
    StoreU32(e + 0, d.position);
    std::memcpy(e + 4, d.model.data(), std::min<size_t>(d.model.size(), 80));
    std::memcpy(e + 85, d.serial.data(), std::min<size_t>(d.serial.size(), 40));
    std::memcpy(e + 126, d.firmware.data(), std::min<size_t>(d.firmware.size(), 10));
    StoreU32(e + 137, d.transferMode);
    StoreU32(e + 141, d.state);
    StoreU32(e + 145, d.sectors);
    e[149] = d.present ? 1 : 0;
    e[150] = d.present ? 1 : 0;
    e[151] = d.flag3;
  }
  return b;
}

struct StatusFields {
  std::array<uint32_t, 8> ldStates{};
  std::array<uint32_t, 4> driveStates{};
  std::array<uint32_t, 4> newErrors{};
  std::array<uint32_t, 8> activities{};
  uint8_t presence = 0;
  uint32_t flags = 0;
};

inline Bytes AdapterStatusReply(const StatusFields& s) {
  Bytes b(118, 0);
  for (size_t i = 0; i < 8; ++i) StoreU32(&b[2 + 4 * i], s.ldStates[i]);
  for (size_t p = 0; p < 4; ++p) StoreU32(&b[34 + 4 * p], s.driveStates[p]);
  for (size_t p = 0; p < 4; ++p) StoreU32(&b[50 + 4 * p], s.newErrors[p]);
  for (size_t i = 0; i < 8; ++i) StoreU32(&b[66 + 4 * i], s.activities[i]);
  b[98] = s.presence;
  StoreU32(&b[99], s.flags);
  return b;
}

struct ProgressFields {
  uint32_t total = 0, done = 0, mismatches = 0, source = 0, target = 0, time = 0, errors = 0,
           completion = 0;
};

inline Bytes ProgressReply(const ProgressFields& p) {
  Bytes b(48, 0);
  StoreU32(&b[8], p.total);
  StoreU32(&b[12], p.done);
  StoreU32(&b[16], p.mismatches);
  StoreU32(&b[20], p.source);
  StoreU32(&b[24], p.target);
  StoreU32(&b[28], p.time);
  StoreU32(&b[32], p.errors);
  StoreU32(&b[36], p.completion);
  return b;
}

inline Bytes Words(uint16_t a, uint16_t b, uint32_t c) {
  Bytes r(8, 0);
  StoreU16(&r[0], a);
  StoreU16(&r[2], b);
  StoreU32(&r[4], c);
  return r;
}

inline Bytes FeatureReply(uint32_t bits, uint16_t value) {
  Bytes b(36, 0);
  StoreU32(&b[0], bits);
  StoreU16(&b[4], value);
  return b;
}

inline Bytes BadBlockReply(const std::vector<uint32_t>& sectors, uint16_t count) {
  Bytes b(2068, 0);
  StoreU16(&b[26], count);
  for (size_t i = 0; i < sectors.size() && 36 + 4 * i + 4 <= b.size(); ++i)
    StoreU32(&b[36 + 4 * i], sectors[i]);
  return b;
}

// ---- The bed ----

class Mp133TestBed : public DriverSideBed {
 public:
  Mp133TestBed() {
    auto device = std::make_unique<ScriptedDriverDevice>();
    device_ = device.get();
    ConnectDriverSide(std::make_unique<Env>(
        Paths(root_.path()), std::move(device),
        MakeSystemServices("file:" + (root_ / "wall"), "file:" + (root_ / "syslog"))));
  }

  // The character device answers as generation `generation`.
  void ServeCharDevice(char generation = '3') {
    WriteFile(root_ / "proc/devices", "Character devices:\n240 quoridedev\n");
    device_->AllowOpen("/dev/quoridedev");
    ServeIdentity(generation);
  }
  void ServeIdentity(char generation) {
    Bytes ok(10, 0);
    std::memcpy(ok.data(), "OKTRAID", 7);
    device_->OnPayload(1, ok);
    Bytes version(2579, 0);
    version[0] = 'v';
    version[1] = uint8_t(generation);
    device_->OnPayload(2, version);
  }
  // A typical MP133 installation: one serial-ATA controller and the given
  // sector, drives and status; identification included.
  void ServeInstallation(const std::vector<EntryFields>& entries,
                         const std::vector<DriveFields>& drives, const StatusFields& status,
                         std::vector<AdapterFields> adapters = {AdapterFields{}}) {
    ServeCharDevice();
    device_->OnPayload(21, Words(1, 5, 2));
    device_->OnPayload(125, ConfigSectorReply(IrcdSector(entries)));
    device_->OnPayload(57, FeatureReply(0, 0));
    device_->OnPayload(18, AdapterListReply(adapters));
    device_->OnPayload(15, DriveTableReply(drives));
    device_->OnPayload(14, AdapterStatusReply(status));
    device_->OnPayload(4, Bytes(515, 0));
    device_->OnPayload(10, ProgressReply({}));
  }
  bool Detect() { return facade_->DetectDriver() == DRIVER_KIND_MP133; }
  // The build sequence's driver reads, without the builder.
  int Build() {
    DriverResult r = facade_->GetDriverVersion(&db_.driverVersion);
    if (r.ok()) r = facade_->GetIrcdVersion(&db_.ircdVersion);
    if (r.ok()) facade_->GetControllerFeatures(&db_.controllerFeatures);
    if (r.ok()) r = facade_->ReadControllers();
    if (r.ok()) r = facade_->ReadLogicalDrives();
    if (r.ok()) r = facade_->ReadPhysicalDrives();
    return r.code();
  }

  std::string LogText() const {
    return FileExists(root_ / "var/log/Orvik.log") ? ReadFile(root_ / "var/log/Orvik.log") : "";
  }
  std::string WallText() const {
    return FileExists(root_ / "wall") ? ReadFile(root_ / "wall") : "";
  }
  std::string TraceText() const {
    return FileExists(root_ / "var/log/orvik_messages") ? ReadFile(root_ / "var/log/orvik_messages")
                                                        : "";
  }
  std::vector<OperationEvent> Events() const {
    std::vector<OperationEvent> out;
    for (uint32_t n = 1; n <= events_.eventCounter(); ++n)
      if (auto e = events_.GetEvent(n)) out.push_back(*e);
    return out;
  }

  ScriptedDriverDevice* device_ = nullptr;
};

}  // namespace orvik::test
