// The nine groups together behind the dispatcher: order, windows, which
// codes are served and which fall through.
#include "handlers/handler_groups.h"

#include <gtest/gtest.h>

#include <set>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "server/dispatcher.h"
#include "server/testing/stub_groups.h"

namespace orvik {
namespace {

using test::kServedGroups;

std::set<int32_t> Served(const test::ServedGroup& g) {
  std::set<int32_t> s;
  for (auto [first, last] : g.served)
    for (int32_t c = first; c <= last; ++c) s.insert(c);
  return s;
}

TEST(HandlerGroups, DispatchOrderFollowsTheWindows) {
  test::HandlerWorld w;
  const auto groups = w.groups.InDispatchOrder();
  const TableGroup* tables[] = {
      &w.groups.logicalDrives, &w.groups.physicalDrives, &w.groups.controllers,
      &w.groups.activityLog,   &w.groups.settingsSystem, &w.groups.controllerEvents,
      &w.groups.index,         &w.groups.eventRing,      &w.groups.health};
  ASSERT_EQ(groups.size(), kServedGroups.size());
  ASSERT_EQ(std::size(tables), kServedGroups.size());
  for (size_t i = 0; i < kServedGroups.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(groups[i], tables[i]);
    EXPECT_EQ(groups[i]->window().first, kServedGroups[i].window.first);
    EXPECT_EQ(groups[i]->window().last, kServedGroups[i].window.last);
    const auto& codes = tables[i]->table().codes();
    EXPECT_EQ(std::set<int32_t>(codes.begin(), codes.end()), Served(kServedGroups[i]));
    EXPECT_EQ(codes.size(), Served(kServedGroups[i]).size()) << "a code served twice";
  }
}

TEST(HandlerGroups, UnservedCodesInsideTheWindowsFallThrough) {
  test::HandlerWorld w;
  Dispatcher dispatcher(w.flags);
  w.groups.AddTo(dispatcher);
  for (const test::ServedGroup& g : kServedGroups) {
    const std::set<int32_t> served = Served(g);
    for (int32_t code = g.window.first; code <= g.window.last; ++code) {
      if (served.count(code)) continue;
      SCOPED_TRACE(code);
      Message reply;
      ASSERT_TRUE(dispatcher.DispatchRequest(test::Request(code, {0}), reply));
      EXPECT_EQ(test::Got(reply), test::Text("ERROR : Invalid Function request", 1));
    }
  }
  // A served code gets its group's answer through the dispatcher.
  Message reply;
  ASSERT_TRUE(dispatcher.DispatchRequest(test::Request(GET_OS_NAME), reply));
  EXPECT_EQ(test::Got(reply), test::Text("Linux"));
}

}  // namespace
}  // namespace orvik
