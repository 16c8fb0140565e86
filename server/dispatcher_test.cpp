#include "server/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/testing/stub_groups.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

std::string Text(const Message& m) {
  // Built from dataLength, so the trailing NUL is part of the result and expected strings must
  // append one.
  return std::string(reinterpret_cast<const char*>(m.data.data()), m.header.dataLength);
}

Message Request(int32_t code) {
  Message m;
  m.header.functionCode = code;
  return m;
}

TEST(Dispatcher, CodesNoGroupServesGetTheInvalidFunctionText) {
  DaemonFlags flags;
  flags.databaseReady = true;
  Dispatcher d(flags);
  test::StubGroups groups;
  groups.AddTo(d);
  const std::string invalid = std::string("ERROR : Invalid Function request") + '\0';
  for (int32_t code : {158, 159, 215, 219, 242, 243, 311, 0,    13,   100, 170,
                       404, 552, 607, 700, 704, 800, 804, 1000, 1027, -1}) {
    Message reply;
    reply.header.status = 0;
    ASSERT_TRUE(d.DispatchRequest(Request(code), reply));
    EXPECT_EQ(reply.header.status, 1) << code;
    EXPECT_EQ(reply.header.dataLength, 33u) << code;
    EXPECT_EQ(Text(reply), invalid) << code;
  }
  // Neighbours of the gaps and each group's edges reach their own group.
  struct Served {
    int32_t code;
    const char* text;
  } served[] = {{157, "group 1 code 157"}, {160, "group 1 code 160"},   {214, "group 3 code 214"},
                {216, "group 3 code 216"}, {244, "group 3 code 244"},   {310, "group 2 code 310"},
                {312, "group 2 code 312"}, {403, "group 4 code 403"},   {551, "group 5 code 551"},
                {606, "group 6 code 606"}, {1026, "group 7 code 1026"}, {701, "group 8 code 701"},
                {801, "group 9 code 801"}, {803, "group 9 code 803"}};
  for (const Served& s : served) {
    Message reply;
    ASSERT_TRUE(d.DispatchRequest(Request(s.code), reply));
    EXPECT_EQ(reply.header.status, 0) << s.code;
    EXPECT_EQ(Text(reply), std::string(s.text) + '\0');
  }
}

TEST(Dispatcher, FirstGroupThatClaimsTheCodeWins) {
  DaemonFlags flags;
  flags.databaseReady = true;
  Dispatcher d(flags);
  // All three windows hold 100 to 200, so each code there has three candidates in the order added.
  // The first takes only 150; 151 falls through to the second, and the third is never reached.
  test::StubGroup gapped(1, {100, 200}, {{150, 150}});
  test::StubGroup wide(2, {100, 200}, {{100, 200}});
  test::StubGroup never(3, {100, 200}, {{100, 200}});
  d.AddGroup(gapped);
  d.AddGroup(wide);
  d.AddGroup(never);
  Message reply;
  d.DispatchRequest(Request(150), reply);
  EXPECT_EQ(Text(reply), std::string("group 1 code 150") + '\0');
  d.DispatchRequest(Request(151), reply);
  EXPECT_EQ(Text(reply), std::string("group 2 code 151") + '\0');
  EXPECT_EQ(never.handled, 0);
}

TEST(Dispatcher, WaitsForTheFirstDatabaseBuild) {
  DaemonFlags flags;
  Dispatcher d(flags, Dispatcher::Options{5ms});
  test::StubGroups groups;
  groups.AddTo(d);
  std::atomic<bool> setter{false};
  std::thread builder([&] {
    std::this_thread::sleep_for(50ms);
    // Stored before the ready flag, so a dispatcher that has seen the flag must find this set too.
    setter = true;
    flags.databaseReady = true;
  });
  Message reply;
  ASSERT_TRUE(d.DispatchRequest(Request(106), reply));
  EXPECT_TRUE(setter.load()) << "answered before the database was ready";
  EXPECT_EQ(reply.header.status, 0);
  builder.join();
}

TEST(Dispatcher, StopAbandonsTheWait) {
  DaemonFlags flags;
  Dispatcher d(flags, Dispatcher::Options{5ms});
  std::atomic<int> checks{0};
  // The first two checks let the wait go on, each followed by a 5 ms sleep; the third ends it. The
  // ready flag is never set, so nothing else could.
  d.SetStopCheck([&] { return ++checks >= 3; });
  Message reply;
  EXPECT_FALSE(d.DispatchRequest(Request(106), reply));
  EXPECT_EQ(checks.load(), 3);
}

}  // namespace
}  // namespace orvik
