// The registered management clients and their "configuration changed" flag.
// A client is its (handle, client id) pair from the request header; the
// connection plays no part, so a client may use several and outlives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/daemon_flags.h"
#include "server/message_frame.h"

namespace orvik {

struct ClientEntry {
  int32_t handle = 0;
  ClientId clientId{};
  bool upToDate = true;  // false: the configuration changed since the last query
};

class ClientRegistry {
 public:
  explicit ClientRegistry(DaemonFlags& flags) : flags_(flags) {}

  // The entry, valid until the next register or unregister; nullptr if none.
  ClientEntry* FindClient(int32_t handle, const ClientId& clientId);
  // Adds an entry (upToDate set) unless the client is already registered.
  void RegisterClient(int32_t handle, const ClientId& clientId);
  // false when the client was not registered.
  bool UnregisterClient(int32_t handle, const ClientId& clientId);
  // Clears configChanged and tells every client that the configuration changed.
  void MarkClientsChanged();

  size_t size() const { return entries_.size(); }
  const std::vector<ClientEntry>& entries() const { return entries_; }

 private:
  DaemonFlags& flags_;
  std::vector<ClientEntry> entries_;  // in registration order
};

}  // namespace orvik
