// The registered management clients and their "configuration changed" flag.
// A client is its (handle, client id) pair from the request header; the
// connection plays no part, so a client may use several and outlives them.
//
// Lookups are hashed; a change is one epoch step, not a pass over every
// entry (an entry whose epoch is behind has not seen the change). The
// registry holds at most `capacity` clients: a new one beyond that drops the
// least recently used, which then gets "Register the client first".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/change_notifier.h"
#include "common/daemon_flags.h"
#include "log/log_limiter.h"
#include "log/message_log.h"
#include "platform/system_clock.h"
#include "server/message_frame.h"
#include "server/server_settings.h"

namespace orvik {

// Two words compared, not a library call per request.
inline bool SameClientId(const ClientId& a, const ClientId& b) {
  return LoadU64(a.data()) == LoadU64(b.data()) && LoadU64(a.data() + 8) == LoadU64(b.data() + 8);
}

struct ClientEntry {
  int32_t handle = 0;
  ClientId clientId{};
  bool upToDate = true;  // false: the configuration changed since the last query
  uint64_t epoch = 0;    // the change epoch upToDate refers to
};

// What a connection keeps of the client it served last, so that the next
// request of that client skips the hash lookup. Any removal from the
// registry makes every one of these stale.
struct RememberedClient {
  std::list<ClientEntry>::iterator entry{};
  uint64_t removals = ~uint64_t(0);  // the registry's removal count it is valid for
};

class ClientRegistry final : public ChangeNotifier {
 public:
  explicit ClientRegistry(DaemonFlags& flags, MessageLog* log = nullptr,
                          size_t capacity = size_t(kDefaultMaxRegistrations),
                          std::chrono::seconds logWindow = std::chrono::seconds(10),
                          const TimeSource& clock = SystemClock());

  // The entry, its flag current, valid until the next register or
  // unregister; nullptr if none. Counts as a use.
  ClientEntry* FindClient(int32_t handle, const ClientId& clientId);
  // The same, tried first against what `remembered` holds, which it then
  // holds for this client.
  ClientEntry* FindClient(int32_t handle, const ClientId& clientId, RememberedClient& remembered) {
    if (Remembers(handle, clientId, remembered)) return &Use(remembered.entry);
    return FindAndRemember(handle, clientId, remembered);
  }
  // true when `remembered` holds this client and it is the one used last,
  // which this use then is too (nothing to look up or reorder).
  bool UseIfLast(int32_t handle, const ClientId& clientId, const RememberedClient& remembered) {
    if (!Remembers(handle, clientId, remembered) || std::next(remembered.entry) != order_.end())
      return false;
    Current(*remembered.entry);
    return true;
  }
  // Adds an entry (upToDate set) unless the client is already registered.
  void RegisterClient(int32_t handle, const ClientId& clientId);
  // false when the client was not registered.
  bool UnregisterClient(int32_t handle, const ClientId& clientId);
  // Clears configChanged and tells every client that the configuration changed.
  void MarkClientsChanged() override;

  size_t size() const { return map_.size(); }
  size_t capacity() const { return capacity_; }
  uint64_t evictions() const { return evictions_; }
  // A copy with current flags, least recently used first: for tests and
  // inspection, a pass over every entry.
  std::vector<ClientEntry> entries() const;

 private:
  struct Key {
    int32_t handle;
    ClientId clientId;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  using Order = std::list<ClientEntry>;  // least recently used first

  void Current(ClientEntry& e) const {
    if (e.epoch == epoch_) return;
    e.upToDate = false;
    e.epoch = epoch_;
  }
  ClientEntry& Use(Order::iterator it) {
    if (std::next(it) != order_.end()) MoveToBack(it);
    Current(*it);
    return *it;
  }
  void MoveToBack(Order::iterator it);
  bool Remembers(int32_t handle, const ClientId& clientId,
                 const RememberedClient& remembered) const {
    // Entries never move while they exist, so with nothing removed since it
    // was remembered the entry is still the one it was.
    return remembered.removals == removals_ && remembered.entry->handle == handle &&
           SameClientId(remembered.entry->clientId, clientId);
  }
  ClientEntry* FindAndRemember(int32_t handle, const ClientId& clientId,
                               RememberedClient& remembered);
  void EvictLeastRecentlyUsed();

  DaemonFlags& flags_;
  MessageLog* log_;
  const TimeSource& clock_;
  size_t capacity_;
  uint64_t epoch_ = 0;
  Order order_;
  std::unordered_map<Key, Order::iterator, KeyHash> map_;
  uint64_t evictions_ = 0;
  // A client registering in a loop must not flood the log.
  std::optional<LogLimiter> evictionLines_;
  uint64_t removals_ = 0;  // unregistrations and evictions
};

}  // namespace orvik
