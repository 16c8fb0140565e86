/*
 * Keeps the entries in one deque, oldest at the front, and lets a walk from newest to oldest fill
 * it in order. The walk holds a node id as its insertion point, because an index would shift when
 * the front is dropped; Find turns the id back into an index. The cache's public methods each lock
 * mu_, which is not recursive, so none may call another.
 */
#include "driver/shared/event_log_cache.h"

#include <algorithm>
#include <new>

namespace orvik {

bool SameEventIdentity(const EventEntry& a, const EventEntry& b) {
  return a[4] == b[4] && std::equal(a.begin() + 6, a.begin() + 10, b.begin() + 6);
}

uint32_t EventLogCache::eventCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return uint32_t(nodes_.size());
}

std::optional<EventEntry> EventLogCache::EntryFromNewest(uint32_t index) const {
  std::lock_guard<std::mutex> l(mu_);
  if (index >= nodes_.size()) return std::nullopt;
  return nodes_[nodes_.size() - 1 - index].entry;
}

std::vector<EventEntry> EventLogCache::EntriesOldestFirst() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<EventEntry> out;
  out.reserve(nodes_.size());
  for (const Node& n : nodes_) out.push_back(n.entry);
  return out;
}

EventNodeId EventLogCache::NewestNode() const {
  std::lock_guard<std::mutex> l(mu_);
  return nodes_.empty() ? kNoEventNode : nodes_.back().id;
}

std::optional<int32_t> EventLogCache::NewestSequence() const {
  std::lock_guard<std::mutex> l(mu_);
  if (nodes_.empty()) return std::nullopt;
  return EventSequence(nodes_.back().entry);
}

// Ids follow the order of insertion, not of position, so the deque cannot be searched as sorted by
// id.
long EventLogCache::Find(EventNodeId id) const {
  if (id == kNoEventNode) return -1;
  for (size_t i = nodes_.size(); i-- > 0;) {
    if (nodes_[i].id == id) return long(i);
  }
  return -1;
}

// A successful insertion does not move `after` to the new node, so each older entry of a walk
// lands below the one before it: with 39 as `after`, inserting 42, 41, 40 leaves 39, 40, 41, 42.
int EventLogCache::InsertEventEntry(EventNodeId& after, const EventEntry& entry) {
  std::lock_guard<std::mutex> l(mu_);
  long at = Find(after);
  if (at < 0) after = kNoEventNode;
  const int32_t seq = EventSequence(entry);

  if (at >= 0) {
    const EventEntry& prev = nodes_[size_t(at)].entry;
    if (EventSequence(prev) >= seq && SameEventIdentity(prev, entry)) {
      return kEventAlreadyCached;
    }
  } else if (!nodes_.empty()) {
    const EventEntry& oldest = nodes_.front().entry;
    if (EventSequence(oldest) <= seq && SameEventIdentity(oldest, entry)) {
      return kEventAlreadyCached;
    }
  }

  const bool full = nodes_.size() >= kEventCacheCapacity;
  // Everything cached is newer than an entry for the oldest end.
  if (full && at < 0) return kEventOlderThanCache;
  if (allocationsLeft_ == 0) return kEventNoMemory;
  if (allocationsLeft_ > 0) --allocationsLeft_;

  if (full) {
    nodes_.pop_front();
    ++dropped_;
    if (at == 0) {
      after = kNoEventNode;
      at = -1;
    } else {
      // The drop moved every index down by one: an `after` at 39 is now at 38, and the entry goes
      // in at 39.
      --at;
    }
  }

  Node node{nextId_++, entry};
  try {
    if (at < 0) {
      nodes_.push_front(node);
    } else {
      nodes_.insert(nodes_.begin() + at + 1, node);
    }
  } catch (const std::bad_alloc&) {
    return kEventNoMemory;
  }
  return kEventInserted;
}

// nextId_ runs on, so an id held from before the clear matches no later node.
void EventLogCache::ClearEventCache() {
  std::lock_guard<std::mutex> l(mu_);
  nodes_.clear();
}

uint32_t EventLogCache::droppedCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return dropped_;
}

void EventLogCache::ResetDroppedCount() {
  std::lock_guard<std::mutex> l(mu_);
  dropped_ = 0;
}

void EventLogCache::FailAllocationsAfter(long count) {
  std::lock_guard<std::mutex> l(mu_);
  allocationsLeft_ = count;
}

}  // namespace orvik
