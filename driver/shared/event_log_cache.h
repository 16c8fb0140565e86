// The daemon's copy of the controller event log: at most 255 16-byte
// entries in controller order, oldest to newest. The collector thread fills
// it; client requests read it. One small lock separates the two, so a
// reader sees the cache before or after an insertion or a drop, never in
// between. Shared by the MP and MP133 backends.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/types.h"

namespace orvik {

inline constexpr uint32_t kEventCacheCapacity = 255;

// Names a cached entry for as long as it stays cached; kNoEventNode names
// none (insert at the oldest end).
using EventNodeId = uint64_t;
inline constexpr EventNodeId kNoEventNode = 0;

// InsertEventEntry results.
inline constexpr int kEventInserted = 0;
inline constexpr int kEventAlreadyCached = 1;
// The cache is full of newer entries: the entry is not kept. Like an
// already cached entry, it ends the walk, since every entry after it in the
// walk is older still.
inline constexpr int kEventOlderThanCache = 2;
inline constexpr int kEventNoMemory = -1;

// Bytes 4 and 6..9 together with the sequence number tell two entries apart.
bool SameEventIdentity(const EventEntry& a, const EventEntry& b);

class EventLogCache {
 public:
  // ---- Client reads (any thread) ----
  uint32_t eventCount() const;
  // Entry `index` counted from the newest end (0 the newest); none past the end.
  std::optional<EventEntry> EntryFromNewest(uint32_t index) const;
  // A consistent copy, oldest first.
  std::vector<EventEntry> EntriesOldestFirst() const;

  // ---- Collector ----
  EventNodeId NewestNode() const;
  std::optional<int32_t> NewestSequence() const;

  // Inserts `entry` right after `after` on the newest side, or at the
  // oldest end when `after` is kNoEventNode (or no longer cached). A full
  // cache makes room by dropping its oldest entry; when that is `after`
  // itself, `after` becomes kNoEventNode, so the insertion point stays
  // valid and the cache keeps the 255 newest entries the walk has met.
  int InsertEventEntry(EventNodeId& after, const EventEntry& entry);
  void ClearEventCache();

  // Entries dropped at the oldest end since the last reset.
  uint32_t droppedCount() const;
  void ResetDroppedCount();

  // Tests: let `count` more insertions allocate, then fail each one; a
  // negative count never fails.
  void FailAllocationsAfter(long count);

 private:
  struct Node {
    EventNodeId id = kNoEventNode;
    EventEntry entry{};
  };
  // Index of the node or -1. Caller holds mu_.
  long Find(EventNodeId id) const;

  mutable std::mutex mu_;
  std::deque<Node> nodes_;  // oldest first; guarded by mu_
  EventNodeId nextId_ = 1;  // guarded by mu_
  uint32_t dropped_ = 0;    // guarded by mu_
  long allocationsLeft_ = -1;
};

}  // namespace orvik
