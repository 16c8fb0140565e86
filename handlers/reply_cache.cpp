/*
 * Holds at most one reply per code, stamped with its generation, so a newer reply overwrites the
 * older one and the list grows only when a new code is stored.
 */
#include "handlers/reply_cache.h"

#include "server/reply_builders.h"

namespace orvik {

bool ReplyCache::Fetch(int32_t code, uint64_t generation, Message& reply) const {
  for (const Entry& e : entries_) {
    if (e.code != code) continue;
    // No other entry can have this code, so a stale match ends the search.
    if (e.generation != generation) return false;
    SetSharedReply(reply, ReplyStatus(e.status), e.data.data(), e.data.size());
    return true;
  }
  return false;
}

void ReplyCache::Store(int32_t code, uint64_t generation, const Message& reply) {
  Entry* slot = nullptr;
  for (Entry& e : entries_)
    if (e.code == code) slot = &e;
  if (!slot) slot = &entries_.emplace_back();
  slot->code = code;
  slot->generation = generation;
  slot->status = reply.header.status;
  const std::span<const uint8_t> data = reply.payload();
  slot->data.assign(data.begin(), data.end());
}

}  // namespace orvik
