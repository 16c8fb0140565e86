// Test support for the handler groups: a whole handler context over a
// database built by hand and the recording backend as its driver, plus the reply expectations
// the group tests compare with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"
#include "driver/facade_settings_hooks.h"
#include "driver/testing/recording_backend.h"
#include "handlers/handler_context.h"
#include "handlers/handler_groups.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "platform/env.h"
#include "protocol/replies.h"
#include "settings/settings_hooks.h"
#include "settings/settings_store.h"
#include "tests/harness/harness.h"

namespace orvik::test {

// A reply as the tests compare it: status and data bytes.
struct Answer {
  int32_t status = 0;
  Bytes data;
  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << "status " << a.status << ", " << a.data.size() << " bytes [";
  bool text = !a.data.empty() && a.data.back() == 0;
  for (size_t i = 0; text && i + 1 < a.data.size(); ++i)
    text = a.data[i] >= 0x20 && a.data[i] < 0x7F;
  if (text) {
    *os << '"' << std::string(a.data.begin(), a.data.end() - 1) << "\"+NUL";
  } else {
    for (uint8_t b : a.data) *os << ' ' << std::hex << int(b) << std::dec;
  }
  *os << "]";
}

inline Answer Got(const Message& reply) {
  auto p = reply.payload();
  return {reply.header.status, Bytes(p.begin(), p.end())};
}
inline Answer Text(const std::string& s, int32_t status = 0) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return {status, b};
}
inline Answer Word(uint32_t v) {
  Bytes b(4);
  StoreU32(b.data(), v);
  return {0, b};
}
inline Answer Bin(Bytes b) { return {0, std::move(b)}; }
inline Answer Ok() { return {0, {}}; }
inline Answer Fail() { return {1, {}}; }
// The fixed failure texts are written out: a changed text must fail the tests.
inline Answer Ip() { return Text("Invalid Parameter from client!", 1); }
inline Answer Nr() { return Text("Function not yet ready!", 1); }
inline Answer V3() { return Text("Supported in IRCD 3 or higher", 1); }

// A request with little-endian parameter words, or with raw data.
inline Message Request(int32_t code, std::initializer_list<int32_t> words = {}) {
  Message m;
  m.header.functionCode = code;
  size_t off = 0;
  for (int32_t w : words) {
    StoreU32(m.data.data() + off, uint32_t(w));
    off += 4;
  }
  m.header.dataLength = uint32_t(off);
  return m;
}
inline Message RawRequest(int32_t code, const Bytes& data) {
  Message m;
  m.header.functionCode = code;
  std::copy(data.begin(), data.end(), m.data.begin());
  m.header.dataLength = uint32_t(data.size());
  return m;
}

// Makes the directories the daemon's files live in below a test root.
inline Paths PreparedPaths(const TempRoot& root) {
  std::filesystem::create_directories(root / "usr/sbin");
  std::filesystem::create_directories(root / "var/log");
  return Paths(root.path());
}

// The handler context over hand-built records, with a RecordingBackend as the
// open driver (the MP generation's slot). IRCD 3.0 unless a test changes it.
class HandlerWorld {
 public:
  HandlerWorld()
      : paths(PreparedPaths(root)),
        env(EnvSettings{root.path(), "unix:" + (root / "no-driver.sock"), "file:" + (root / "wall"),
                        "file:" + (root / "syslog")}),
        log(env),
        facade(env, log, flags),
        activityLog(paths, &log),
        hooks(facade, &activityLog),
        settings(paths, log, flags, hooks),
        ctx{db, facade, settings, activityLog, ring, cache, progressLock, flags, log, env},
        groups(ctx) {
    backend = &OpenRecordingBackend(facade, 7);
    facade.Connect(WireDriverServices(db, ring, activityLog, progressLock, &settings, {}));
    settings.LoadSettings();  // the defaults, written to the file
    db.ircdVersion.majorVersion = 3;
    flags.databaseReady.store(true);
  }
  // The fake driver has no descriptor to give back.
  ~HandlerWorld() { facade.handle().fd.store(-1); }

  // Answer of `group` to a request; the request must be one it serves.
  Answer Ask(RequestGroup& group, const Message& request) {
    Message reply;
    ResetReply(reply);
    EXPECT_TRUE(group.Handle(request, reply)) << "code " << request.header.functionCode;
    return Got(reply);
  }
  Answer Ask(RequestGroup& group, int32_t code, std::initializer_list<int32_t> words = {}) {
    return Ask(group, Request(code, words));
  }
  // The driver calls made by `action` alone.
  std::vector<std::string> CallsDuring(const std::function<void()>& action) {
    backend->calls.clear();
    action();
    return backend->calls;
  }

  // ---- Building the database ----
  ControllerRecord& AddController(uint32_t busType = kBusParallelAta,
                                  uint16_t pciDeviceId = 0x0680) {
    auto c = db.NewRecord<ControllerRecord>();
    c->number = uint32_t(db.controllerList.size());
    c->busType = busType;
    c->pciDeviceId = pciDeviceId;
    ControllerRecord* added = db.AddController(std::move(c));
    for (uint32_t ch = 0; ch < 2; ++ch) {
      auto channel = db.NewRecord<ChannelRecord>();
      channel->number = ch;
      db.AddChannel(*added, std::move(channel));
    }
    return *added;
  }
  // Numbers are given afresh after every insertion.
  PhysicalDriveRecord& AddDrive(ControllerRecord& c, uint8_t channel, uint8_t device,
                                uint32_t state, uint32_t sizeKiB = 80000000) {
    auto d = db.NewRecord<PhysicalDriveRecord>();
    d->channel = channel;
    d->device = device;
    d->state = state;
    d->size = sizeKiB;
    db.LinkDriveToController(*d, c);
    PhysicalDriveRecord* added = db.InsertPhysicalDrive(std::move(d));
    db.NumberPhysicalDrives();
    return *added;
  }
  LogicalDriveRecord& AddLogicalDrive(uint32_t number, uint32_t kind, uint32_t state,
                                      std::initializer_list<PhysicalDriveRecord*> members) {
    auto ld = db.NewRecord<LogicalDriveRecord>();
    ld->number = number;
    ld->kind = kind;
    ld->state = state;
    ld->secondsRemaining = -1;
    LogicalDriveRecord* added = db.AddLogicalDrive(std::move(ld));
    for (PhysicalDriveRecord* m : members) db.LinkDriveToLogicalDrive(*m, *added);
    return *added;
  }
  // A span over `drives` that the logical drives lie on, each starting at
  // `start`.
  SpanRecord& AddSpan(uint32_t number, std::initializer_list<PhysicalDriveRecord*> drives,
                      std::initializer_list<LogicalDriveRecord*> lds, uint32_t start = 0) {
    auto s = db.NewRecord<SpanRecord>();
    s->number = number;
    SpanRecord* span = db.AddSpan(std::move(s));
    uint32_t position = 0;
    for (PhysicalDriveRecord* d : drives) {
      db.LinkDriveToSpan(*d, *span);
      d->spanPosition = position++;
    }
    for (LogicalDriveRecord* ld : lds) {
      db.LinkSpanToLogicalDrive(*span, *ld)->start = start;
      db.LinkLogicalDriveToSpan(*ld, *span);
    }
    return *span;
  }

  TempRoot root;
  Paths paths;
  Env env;
  MessageLog log;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing ring;
  EventLogCache cache;
  ProgressLock progressLock;
  DriverFacade facade;
  ActivityLog activityLog;
  FacadeSettingsHooks hooks;
  SettingsStore settings;
  HandlerContext ctx;
  HandlerGroups groups;
  RecordingBackend* backend = nullptr;
};

}  // namespace orvik::test
