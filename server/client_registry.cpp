/*
 * Keeps a bounded set of clients keyed by handle and client id, dropping the least recently used
 * when full. order_ runs from least to most recently used and map_ holds iterators into it, so an
 * entry must enter or leave both together. Finding a client counts as a use.
 */
#include "server/client_registry.h"

#include <cstring>

namespace orvik {

size_t ClientRegistry::KeyHash::operator()(const Key& k) const {
  uint64_t a, b;
  std::memcpy(&a, k.clientId.data(), 8);
  std::memcpy(&b, k.clientId.data() + 8, 8);
  // Without the multiplication, every id with two equal halves would cancel to 0. The uint32_t
  // cast keeps a negative handle from being sign-extended.
  uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull) ^ (uint64_t(uint32_t(k.handle)) << 17);
  // splitmix64 finalizer: every input bit reaches the buckets' low bits.
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return size_t(h);
}

ClientRegistry::ClientRegistry(DaemonFlags& flags, MessageLog* log, size_t capacity,
                               std::chrono::seconds logWindow, const TimeSource& clock)
    : flags_(flags), log_(log), clock_(clock), capacity_(capacity > 0 ? capacity : 1) {
  if (log_)
    evictionLines_.emplace(*log_, SEVERITY_WARNING,
                           "Client registry full: %llu more clients dropped in the last %lld s",
                           logWindow);
}

// splice relinks the node without copying it, so the iterators in map_ stay valid.
void ClientRegistry::MoveToBack(Order::iterator it) { order_.splice(order_.end(), order_, it); }

ClientEntry* ClientRegistry::FindClient(int32_t handle, const ClientId& clientId) {
  auto it = map_.find(Key{handle, clientId});
  if (it == map_.end()) return nullptr;
  return &Use(it->second);
}

ClientEntry* ClientRegistry::FindAndRemember(int32_t handle, const ClientId& clientId,
                                             RememberedClient& remembered) {
  ClientEntry* found = FindClient(handle, clientId);
  if (!found) return nullptr;
  remembered.entry = std::prev(order_.end());  // where the use has moved it
  // The count rises with each removal, so an unchanged value means the iterator still points to a
  // live entry.
  remembered.removals = removals_;
  return found;
}

void ClientRegistry::RegisterClient(int32_t handle, const ClientId& clientId) {
  if (FindClient(handle, clientId)) return;
  // Evicting before inserting keeps the size within capacity_, and the new client can't be the one
  // dropped.
  if (map_.size() >= capacity_) EvictLeastRecentlyUsed();
  order_.push_back(ClientEntry{handle, clientId, true, epoch_});
  map_.emplace(Key{handle, clientId}, std::prev(order_.end()));
}

bool ClientRegistry::UnregisterClient(int32_t handle, const ClientId& clientId) {
  auto it = map_.find(Key{handle, clientId});
  if (it == map_.end()) return false;
  // The list node goes first, because its iterator is lost with the map entry.
  order_.erase(it->second);
  map_.erase(it);
  ++removals_;
  return true;
}

void ClientRegistry::MarkClientsChanged() {
  flags_.configChanged.store(false);
  ++epoch_;
}

std::vector<ClientEntry> ClientRegistry::entries() const {
  std::vector<ClientEntry> out(order_.begin(), order_.end());
  for (ClientEntry& e : out) Current(e);
  return out;
}

void ClientRegistry::EvictLeastRecentlyUsed() {
  // A copy, since pop_front destroys the entry and the log line still needs its handle.
  const ClientEntry dropped = order_.front();
  map_.erase(Key{dropped.handle, dropped.clientId});
  order_.pop_front();
  ++evictions_;
  ++removals_;
  // The client is already gone and counted here, so a held-back line hides only the message.
  if (!evictionLines_ || !evictionLines_->Admit(clock_.Monotonic())) return;
  log_->LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                   "Client registry full (%zu clients): the least recently used client, handle "
                   "%d, was dropped",
                   capacity_, dropped.handle);
}

}  // namespace orvik
