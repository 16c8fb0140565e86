#include "server/request_front.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/reply_builders.h"
#include "server/testing/stub_groups.h"

namespace orvik {
namespace {

// Builds a fresh registry for each test, so no client carries over from one to the next.
class RequestFrontTest : public ::testing::Test {
 protected:
  RequestFrontTest() : registry_(flags_), dispatcher_(flags_), front_(registry_, dispatcher_) {
    flags_.databaseReady = true;
    groups_.AddTo(dispatcher_);
  }

  Message Ask(int32_t code, int32_t handle, uint8_t idByte) {
    Message request;
    request.header.functionCode = code;
    request.header.source = handle;
    request.header.clientId.fill(idByte);
    Message reply;
    // A false return would mean no reply at all; even a refused request has to give true.
    EXPECT_TRUE(front_.HandleRequest(request, reply));
    return reply;
  }
  // Status and, for the change query, the answer word (-1: no data).
  std::pair<int32_t, int32_t> Query(int32_t handle, uint8_t idByte) {
    Message r = Ask(kChangeQuery, handle, idByte);
    // A refused query carries no data, so -1 keeps it apart from the answers 0 and 1.
    int32_t word = r.header.dataLength == 4 ? int32_t(LoadU32(r.data.data())) : -1;
    return {r.header.status, word};
  }

  // Declared before the registry and dispatcher, whose constructors take it; front_ comes last
  // because it refers to both.
  DaemonFlags flags_;
  ClientRegistry registry_;
  Dispatcher dispatcher_;
  test::StubGroups groups_;
  RequestFront front_;
};

// The length includes the terminating NUL, so expected strings need a '\0' appended.
std::string Text(const Message& m) {
  return std::string(reinterpret_cast<const char*>(m.data.data()), m.header.dataLength);
}

TEST_F(RequestFrontTest, RegisterTwiceKeepsOneEntryAndItsFlag) {
  EXPECT_EQ(Ask(kRegisterClient, 5, 0xAB).header.status, 0);
  // Clears the client's flag, so that a second registration which set it again would show as a 1
  // below.
  registry_.MarkClientsChanged();
  Message again = Ask(kRegisterClient, 5, 0xAB);
  EXPECT_EQ(again.header.status, 0);
  EXPECT_EQ(again.header.dataLength, 0u);
  EXPECT_EQ(registry_.size(), 1u);
  EXPECT_EQ(Query(5, 0xAB), std::make_pair(0, 0)) << "second register must not reset upToDate";
}

TEST_F(RequestFrontTest, HandleAndIdTogetherNameTheClient) {
  Ask(kRegisterClient, 5, 0xAB);
  EXPECT_EQ(Query(6, 0xAB), std::make_pair(1, -1)) << "same id, other handle";
  EXPECT_EQ(Query(5, 0xAC), std::make_pair(1, -1)) << "same handle, other id";
  // 106 is not a registry code, so it takes the default branch, where an unknown client gets the
  // text instead of a bare failure.
  Message other = Ask(106, 6, 0xAB);
  EXPECT_EQ(other.header.status, 1);
  EXPECT_EQ(Text(other), std::string("ERROR : Register the client first") + '\0');
  // 33 characters and the NUL.
  EXPECT_EQ(other.header.dataLength, 34u);
}

TEST_F(RequestFrontTest, ChangeQueryAnswersOneThenZeroAfterAChangeThenOne) {
  Ask(kRegisterClient, 5, 1);
  Ask(kRegisterClient, 7, 2);
  EXPECT_EQ(Query(5, 1), std::make_pair(0, 1));
  flags_.configChanged = true;
  registry_.MarkClientsChanged();
  EXPECT_FALSE(flags_.configChanged);
  // This query answers 0 and sets the flag again, which is why the next one gives 1.
  EXPECT_EQ(Query(5, 1), std::make_pair(0, 0));
  EXPECT_EQ(Query(5, 1), std::make_pair(0, 1));
  // Client 5's queries acknowledged the change for client 5 alone.
  EXPECT_EQ(Query(7, 2), std::make_pair(0, 0)) << "every client is told";
}

TEST_F(RequestFrontTest, UnregisterAnswersWhetherTheClientWasThere) {
  Ask(kRegisterClient, 5, 1);
  Message first = Ask(kUnregisterClient, 5, 1);
  EXPECT_EQ(first.header.status, 0);
  EXPECT_EQ(first.header.dataLength, 0u);
  Message second = Ask(kUnregisterClient, 5, 1);
  EXPECT_EQ(second.header.status, 1);
  EXPECT_EQ(second.header.dataLength, 0u);
  EXPECT_EQ(Query(5, 1), std::make_pair(1, -1));
  // The front answers the registry codes itself, even when they fail, so no group saw them.
  EXPECT_EQ(groups_.group(1).handled, 0);
}

TEST_F(RequestFrontTest, RegisteredClientsReachTheGroups) {
  Ask(kRegisterClient, 5, 1);
  Message r = Ask(106, 5, 1);
  EXPECT_EQ(r.header.status, 0);
  // The stub's text names group and code, which proves that the request went through the
  // dispatcher.
  EXPECT_EQ(Text(r), std::string("group 1 code 106") + '\0');
}

// Within a batch the connection's remembered client is served without a
// lookup only while the registry still holds it under that handle and id.
TEST(RequestFrontBatch, ARememberedClientTheRegistryNoLongerHoldsIsAskedToRegister) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> between;  // (code, handle) sent in the batch
    bool served;
  };
  const std::string servedText = std::string("group 1 code 106") + '\0';
  const std::string registerFirstText = std::string("ERROR : Register the client first") + '\0';
  const Case cases[] = {
      {"nothing between", {}, true},
      {"another group's request between", {{304, 5}}, true},
      {"unregistered", {{kUnregisterClient, 5}}, false},
      {"re-registered with another handle", {{kUnregisterClient, 5}, {kRegisterClient, 6}}, false},
      {"unregistered and registered again", {{kUnregisterClient, 5}, {kRegisterClient, 5}}, true},
      {"evicted by two newer clients", {{kRegisterClient, 8}, {kRegisterClient, 9}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonFlags flags;
    flags.databaseReady = true;
    ClientRegistry registry(flags, nullptr, 2);
    Dispatcher dispatcher(flags);
    test::StubGroups groups;
    groups.AddTo(dispatcher);
    RequestFront front(registry, dispatcher);
    RememberedClient memo;
    auto send = [&](int32_t code, int32_t handle) {
      Message request;
      request.header.functionCode = code;
      request.header.source = handle;
      request.header.clientId.fill(1);  // one id for every handle
      Message reply;
      EXPECT_TRUE(front.HandleInBatch(request, reply, memo));
      return Text(reply);
    };
    send(kRegisterClient, 5);
    ASSERT_EQ(send(106, 5), servedText);
    ASSERT_EQ(send(106, 5), servedText);
    for (auto [code, handle] : c.between) send(code, handle);
    EXPECT_EQ(send(106, 5), c.served ? servedText : registerFirstText);
    front.EndBatch();
  }
}

}  // namespace
}  // namespace orvik
