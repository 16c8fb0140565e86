// The table's code index: it finds exactly the rows a walk of the rows
// finds, first row first, over every code of the daemon's tables and the
// codes around and between them.
#include "handlers/request_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "core/locked_group.h"
#include "handlers/testing/handler_world.h"

namespace orvik {
namespace {

// The text is captured by value because the returned handler outlives this call's parameter; a
// reference would dangle by the time the row is served.
RowHandler Says(std::string text) {
  return [text](const Call&, Message& reply) { SetTextReply(reply, kReplySuccess, text); };
}

// The codes a walk of the rows would serve.
std::set<int32_t> Walked(const std::vector<int32_t>& codes) { return {codes.begin(), codes.end()}; }

TEST(RequestTable, TheIndexServesWhatTheRowsListInEveryGroup) {
  test::HandlerWorld w;
  TableGroup* tables[] = {&w.groups.logicalDrives,  &w.groups.physicalDrives,
                          &w.groups.controllers,    &w.groups.activityLog,
                          &w.groups.settingsSystem, &w.groups.controllerEvents,
                          &w.groups.index,          &w.groups.eventRing};
  for (TableGroup* t : tables) {
    const std::set<int32_t> listed = Walked(t->table().codes());
    // The probe range below dereferences the first and last listed code, which an empty set does
    // not have.
    ASSERT_FALSE(listed.empty());
    // The extreme codes try the unsigned subtraction in Find: with a lowest code of 501, -1
    // becomes 4294966794, far past the end of the index, so one comparison refuses codes on both
    // sides.
    std::vector<int32_t> probes = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
    for (int32_t c = *listed.begin() - 70; c <= *listed.rbegin() + 70; ++c) probes.push_back(c);
    for (int32_t code : probes) {
      SCOPED_TRACE(code);
      EXPECT_EQ(t->table().Serves(code), listed.count(code) == 1);
      // Served codes are only looked up here; running their handlers could change the world that
      // later probes share, as a settings reset would.
      if (listed.count(code)) continue;
      Message reply;
      SetTextReply(reply, kReplySuccess, "untouched");
      EXPECT_FALSE(t->Handle(test::Request(code, {0}), reply));
      EXPECT_EQ(test::Got(reply), test::Text("untouched"));
    }
  }
}

TEST(RequestTable, TheFirstRowOfACodeServesWhateverTheRowOrder) {
  test::HandlerWorld w;
  // Rows 9, 1, 9 give an index from 1 to 9 although they are unsorted: 9 keeps its first row and 5
  // falls in a hole marked -1. Code -4 against a lowest code of -3 wraps to 4294967295, and an
  // empty table refuses even offset 0.
  struct Case {
    std::vector<std::pair<int32_t, std::string>> rows;
    int32_t code;
    std::optional<std::string> answer;  // none: not served
  } cases[] = {
      {{{5, "a"}}, 5, "a"},
      {{{5, "a"}}, 4, std::nullopt},
      {{{5, "a"}}, 6, std::nullopt},
      {{{9, "high"}, {1, "low"}, {9, "again"}}, 9, "high"},
      {{{9, "high"}, {1, "low"}, {9, "again"}}, 1, "low"},
      {{{9, "high"}, {1, "low"}, {9, "again"}}, 5, std::nullopt},
      {{{-3, "negative"}, {2, "positive"}}, -3, "negative"},
      {{{-3, "negative"}, {2, "positive"}}, -4, std::nullopt},
      {{{1001, "far"}, {101, "near"}}, 1001, "far"},
      {{}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<RequestRow> rows;
    for (const auto& [code, text] : c.rows) rows.push_back({code, Lookup::kNone, Says(text)});
    RequestTable table(w.ctx, std::move(rows));
    Message reply;
    ResetReply(reply);
    ASSERT_EQ(table.Serve(test::Request(c.code), reply), c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(test::Got(reply), test::Text(*c.answer));
    }
  }
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// Requests of one batch share one hold of the database lock: a kept reply
// is still taken while nothing wrote, and never once a request of the batch
// may have written, whether or not a read came between.
TEST(RequestTable, AKeptReplyIsNotServedAcrossAWriteInTheSameBatch) {
  test::HandlerWorld w;
  int value = 1;  // stands for a record the cached row reads
  int built = 0;  // how often the cached row's handler ran
  std::vector<RequestRow> rows = {
      {1, Lookup::kNone,
       [&](const Call&, Message& r) {
         ++built;
         SetWordReply(r, kReplySuccess, value);
       },
       Check::kNone, Access::kCached},
      {2, Lookup::kNone, [&](const Call&, Message& r) { SetWordReply(r, kReplySuccess, ++value); }},
      {3, Lookup::kNone, [](const Call&, Message& r) { SetWordReply(r, kReplySuccess, 0); },
       Check::kNone, Access::kReadsOnly},
  };
  TableGroup table(w.ctx, {1, 3}, std::move(rows));
  LockedGroup group(table, w.db.mutex());
  struct Step {
    int32_t code;
    int32_t word;
    int built;
  };
  const Step batch[] = {
      {1, 1, 1},             // built
      {1, 1, 1},             // kept
      {3, 0, 1},             // a read changes nothing
      {1, 1, 1},             // kept
      {2, 2, 1},             // a write
      {1, 2, 2},             // built again, at once
      {3, 0, 2}, {2, 3, 2},  // a write after a read
      {1, 3, 3},
  };
  for (const Step& s : batch) {
    SCOPED_TRACE(testing::Message() << "code " << s.code << " word " << s.word);
    Message reply;
    ResetReply(reply);
    ASSERT_TRUE(group.HandleInBatch(test::Request(s.code), reply));
    ASSERT_EQ(reply.header.dataLength, 4u);
    EXPECT_EQ(int32_t(LoadU32(reply.payload().data())), s.word);
    EXPECT_EQ(built, s.built);
  }
  group.EndBatch();
  // The next batch still finds the reply kept at the end of this one.
  Message reply;
  ResetReply(reply);
  ASSERT_TRUE(group.HandleInBatch(test::Request(1), reply));
  group.EndBatch();
  EXPECT_EQ(built, 3);
  EXPECT_EQ(int32_t(LoadU32(reply.payload().data())), 3);
}

}  // namespace
}  // namespace orvik
