// Replies kept with the database generation they were built at, for the
// request table's cached rows. Single-threaded: the table's caller holds
// the database lock.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "server/message_frame.h"

namespace orvik {

class ReplyCache {
 public:
  // true, with the reply filled as it was stored, when `code` has a reply
  // stored at `generation`. The reply's data stays here (Message::sharedData),
  // valid until the next Store.
  bool Fetch(int32_t code, uint64_t generation, Message& reply) const;
  // Keeps the reply's status and data, replacing what `code` had.
  void Store(int32_t code, uint64_t generation, const Message& reply);

 private:
  struct Entry {
    int32_t code = 0;
    uint64_t generation = 0;
    int32_t status = 0;
    Bytes data;
  };
  // A handful of codes per table: a walk is the fastest lookup.
  std::vector<Entry> entries_;
};

}  // namespace orvik
