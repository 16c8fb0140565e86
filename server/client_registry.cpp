#include "server/client_registry.h"

namespace orvik {

ClientEntry* ClientRegistry::FindClient(int32_t handle, const ClientId& clientId) {
  for (ClientEntry& e : entries_)
    if (e.handle == handle && e.clientId == clientId) return &e;
  return nullptr;
}

void ClientRegistry::RegisterClient(int32_t handle, const ClientId& clientId) {
  if (FindClient(handle, clientId)) return;
  entries_.push_back(ClientEntry{handle, clientId, true});
}

bool ClientRegistry::UnregisterClient(int32_t handle, const ClientId& clientId) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->handle == handle && it->clientId == clientId) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

void ClientRegistry::MarkClientsChanged() {
  flags_.configChanged.store(false);
  for (ClientEntry& e : entries_) e.upToDate = false;
}

}  // namespace orvik
