// The eight groups together behind the dispatcher: order, windows, which
// codes are served and which fall through.
#include "handlers/handler_groups.h"

#include <gtest/gtest.h>

#include <set>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "server/dispatcher.h"

namespace orvik {
namespace {

// Every code the eight groups serve: the function code table.
const std::set<int32_t> kServed = [] {
  std::set<int32_t> s;
  // Both ends are included, so add(101, 115) enters 15 codes.
  auto add = [&s](int32_t first, int32_t last) {
    for (int32_t c = first; c <= last; ++c) s.insert(c);
  };
  // The gaps between ranges are codes no group serves, such as 158 and 159 between the first row's
  // second and third range.
  add(101, 115), add(150, 157), add(160, 169);
  add(301, 310), add(312, 344);
  add(201, 214), add(216, 218), add(220, 241), add(244, 254);
  add(401, 403), add(501, 503), add(550, 551), add(601, 606), add(1001, 1026), add(701, 703);
  return s;
}();

TEST(HandlerGroups, DispatchOrderFollowsTheWindows) {
  test::HandlerWorld w;
  const auto groups = w.groups.InDispatchOrder();
  // Walks all nine groups, so the window table needs an entry at the same index for each of them,
  // daemon health included.
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i]->window().first, kHandlerGroupWindows[i].first);
    EXPECT_EQ(groups[i]->window().last, kHandlerGroupWindows[i].last);
  }
  // Listed by hand in dispatch order, because the index below also selects the window. Daemon
  // health is left out, and its codes are not in kServed either.
  const TableGroup* tables[] = {&w.groups.logicalDrives,  &w.groups.physicalDrives,
                                &w.groups.controllers,    &w.groups.activityLog,
                                &w.groups.settingsSystem, &w.groups.controllerEvents,
                                &w.groups.index,          &w.groups.eventRing};
  std::set<int32_t> seen;
  for (size_t i = 0; i < 8; ++i)
    for (int32_t code : tables[i]->table().codes()) {
      EXPECT_TRUE(kHandlerGroupWindows[i].Contains(code)) << code;
      // insert reports false when the code is already in the set, which means an earlier group, or
      // the same table, has it too.
      EXPECT_TRUE(seen.insert(code).second) << "served twice: " << code;
    }
  // Comparing whole sets catches a code that lost its row as well as a new row missing from
  // kServed.
  EXPECT_EQ(seen, kServed);
}

TEST(HandlerGroups, UnservedCodesInsideTheWindowsFallThrough) {
  test::HandlerWorld w;
  Dispatcher dispatcher(w.flags);
  w.groups.AddTo(dispatcher);
  // Each of these lies in a gap of kServed. The dispatcher still returns true for them, as it has
  // filled the reply with the invalid-function text.
  for (int32_t code : std::initializer_list<int32_t>{158, 159, 215, 219, 242, 243, 311, 504, 549}) {
    SCOPED_TRACE(code);
    Message reply;
    ASSERT_TRUE(dispatcher.DispatchRequest(test::Request(code, {0}), reply));
    EXPECT_EQ(test::Got(reply), test::Text(kInvalidFunctionText, 1));
  }
  // A served code gets its group's answer through the dispatcher.
  Message reply;
  ASSERT_TRUE(dispatcher.DispatchRequest(test::Request(GET_OS_NAME), reply));
  EXPECT_EQ(test::Got(reply), test::Text("Linux"));
}

}  // namespace
}  // namespace orvik
