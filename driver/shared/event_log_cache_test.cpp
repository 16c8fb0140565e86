#include "driver/shared/event_log_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/shared/event_log_collector.h"

namespace orvik {
namespace {

// Sequence number at 0, a kind byte at 4, a code in 6..9 and filler that
// must travel unchanged.
EventEntry MakeEntry(int32_t seq) {
  EventEntry e{};
  StoreU32(e.data(), uint32_t(seq));
  e[4] = uint8_t(1 + seq % 3);
  e[5] = 0xA5;
  StoreU32(e.data() + 6, uint32_t(seq) * 7 + 1);
  for (size_t i = 10; i < e.size(); ++i) e[i] = uint8_t(seq + i);
  return e;
}

std::vector<EventEntry> Entries(int32_t from, int32_t to) {
  std::vector<EventEntry> v;
  for (int32_t s = from; s <= to; ++s) v.push_back(MakeEntry(s));
  return v;
}

// A controller event log in memory, entry 0 the oldest, that records which
// entries were read.
class ControllerLog : public EventLogSource {
 public:
  DriverResult GetEventLogInfo(EventLogInfo* info) override {
    if (failInfo) return DriverResult::Failed();
    info->entryCount = uint16_t(entries.size());
    return DriverResult::Ok();
  }
  DriverResult ReadEventLogEntry(uint32_t index, EventEntry* entry) override {
    reads.push_back(index);
    if (onRead) onRead(index);
    if (index >= entries.size() || long(index) == failReadAt) return DriverResult::Failed();
    *entry = entries[index];
    return DriverResult::Ok();
  }

  std::vector<EventEntry> entries;
  std::vector<uint32_t> reads;
  std::function<void(uint32_t)> onRead;
  bool failInfo = false;
  long failReadAt = -1;
};

class EventLogCollectorTest : public ::testing::Test {
 protected:
  void Collect() {
    log.reads.clear();
    collector.EventCollectorThread();
  }

  EventLogCache cache;
  ControllerLog log;
  EventLogCollector collector{cache, log};
};

TEST_F(EventLogCollectorTest, FirstPassCachesWholeLogNewestAtNewestEnd) {
  log.entries = Entries(0, 39);
  Collect();
  EXPECT_EQ(cache.eventCount(), 40u);
  EXPECT_EQ(cache.EntriesOldestFirst(), log.entries);
  EXPECT_EQ(cache.EntryFromNewest(0), MakeEntry(39));
  EXPECT_EQ(cache.EntryFromNewest(39), MakeEntry(0));
  EXPECT_FALSE(cache.EntryFromNewest(40).has_value());
  EXPECT_EQ(log.reads.size(), 40u);
}

TEST_F(EventLogCollectorTest, IncrementalPassReadsOnlyNewEntriesAndTheCachedNewest) {
  log.entries = Entries(0, 39);
  Collect();
  for (const EventEntry& e : Entries(40, 42)) log.entries.push_back(e);
  Collect();
  // Entry 0 once for the staleness test, then the walk: 3 new and the
  // cached newest, which stops it.
  EXPECT_EQ(log.reads, (std::vector<uint32_t>{0, 42, 41, 40, 39}));
  EXPECT_EQ(cache.EntriesOldestFirst(), Entries(0, 42));
  // Nothing new: the walk stops at its first entry.
  Collect();
  EXPECT_EQ(log.reads, (std::vector<uint32_t>{0, 42}));
  EXPECT_EQ(cache.eventCount(), 43u);
}

TEST_F(EventLogCollectorTest, ClearedControllerLogRebuildsCache) {
  log.entries = Entries(0, 39);
  Collect();
  log.entries = Entries(100, 104);  // cleared, numbering goes on
  Collect();
  EXPECT_EQ(cache.EntriesOldestFirst(), Entries(100, 104));
}

TEST_F(EventLogCollectorTest, PassMeetingMoreThanCapacityKeepsTheNewest) {
  struct Case {
    int32_t cachedBefore;  // entries 0..n-1 cached by an earlier pass
    int32_t total;         // entries in the controller log afterwards
  };
  for (Case c : {Case{0, 300}, Case{40, 340}, Case{250, 600}}) {
    SCOPED_TRACE(c.cachedBefore);
    EventLogCache fresh;
    ControllerLog source;
    EventLogCollector col(fresh, source);
    if (c.cachedBefore > 0) {
      source.entries = Entries(0, c.cachedBefore - 1);
      col.EventCollectorThread();
    }
    source.entries = Entries(0, c.total - 1);
    col.EventCollectorThread();
    EXPECT_EQ(fresh.eventCount(), kEventCacheCapacity);
    EXPECT_EQ(fresh.EntriesOldestFirst(), Entries(c.total - 255, c.total - 1));
    // The next pass finds everything cached.
    source.reads.clear();
    col.EventCollectorThread();
    EXPECT_EQ(source.reads.size(), 2u);
    EXPECT_EQ(fresh.EntriesOldestFirst(), Entries(c.total - 255, c.total - 1));
  }
}

TEST_F(EventLogCollectorTest, RequestDuringPassRunsNestedPassForNewEntries) {
  log.entries = Entries(0, 39);
  bool added = false;
  log.onRead = [&](uint32_t index) {
    if (index == 20 && !added) {
      added = true;
      for (const EventEntry& e : Entries(40, 42)) log.entries.push_back(e);
      collector.StartEventLogCollection();  // running: asks for another pass
    }
  };
  collector.StartEventLogCollection();
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(added);
  EXPECT_EQ(cache.EntriesOldestFirst(), Entries(0, 42));
}

TEST_F(EventLogCollectorTest, FailuresKeepWhatWasCachedAndAllowNewStart) {
  log.entries = Entries(0, 9);
  log.failReadAt = 5;
  Collect();
  EXPECT_EQ(cache.EntriesOldestFirst(), Entries(6, 9));

  log.failReadAt = -1;
  log.failInfo = true;
  collector.StartEventLogCollection();
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(cache.eventCount(), 4u);

  // The walk that failed left 0..5 out; the next one fills the cache anew
  // instead of stopping at entry 9.
  log.failInfo = false;
  collector.StartEventLogCollection();  // a new thread after the failed one
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(cache.EntriesOldestFirst(), Entries(0, 9));
  Collect();
  EXPECT_EQ(log.reads, (std::vector<uint32_t>{0, 9}));
}

TEST_F(EventLogCollectorTest, NoStartAfterStop) {
  log.entries = Entries(0, 3);
  collector.Stop();
  collector.StartEventLogCollection();
  EXPECT_FALSE(collector.collectorRunning());
  EXPECT_EQ(cache.eventCount(), 0u);
}

TEST(EventLogCacheTest, InsertRules) {
  EventLogCache cache;
  EventNodeId none = kNoEventNode;
  ASSERT_EQ(cache.InsertEventEntry(none, MakeEntry(5)), kEventInserted);
  EventNodeId newest = cache.NewestNode();
  // Same identity, not newer than the insertion point: already cached.
  EXPECT_EQ(cache.InsertEventEntry(newest, MakeEntry(5)), kEventAlreadyCached);
  // Another entry with the same number is new.
  EventEntry other = MakeEntry(5);
  other[4] ^= 0xFF;
  EXPECT_EQ(cache.InsertEventEntry(newest, other), kEventInserted);
  EXPECT_EQ(cache.eventCount(), 2u);

  cache.FailAllocationsAfter(0);
  EventNodeId at = cache.NewestNode();
  EXPECT_EQ(cache.InsertEventEntry(at, MakeEntry(9)), kEventNoMemory);
  EXPECT_EQ(cache.eventCount(), 2u);
  cache.ClearEventCache();
  EXPECT_EQ(cache.eventCount(), 0u);
  EXPECT_EQ(cache.NewestNode(), kNoEventNode);
}

}  // namespace
}  // namespace orvik
