// The client library against an in-process server: registry, change
// notification and the fixed texts end to end.
#include "client/protocol_client.h"

#include <gtest/gtest.h>

#include "client/network_channel.h"
#include "client/testing/loopback_server.h"
#include "server/request_front.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

ClientId FilledId(uint8_t b) {
  ClientId id;
  id.fill(b);
  return id;
}

TEST(ProtocolClient, RegisterThenFollowChanges) {
  test::LoopbackServer server;
  ASSERT_EQ(server.openResult(), 0);
  ProtocolClient a(7, FilledId(0x11));
  ASSERT_EQ(a.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status = -1;
  bool changed = true;
  ASSERT_EQ(a.Register(status), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(a.ChangeQuery(status, changed), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(changed);

  int before = server.pollCycles();
  server.ChangeAtNextPoll();
  // Same identity on another connection: the registry knows no sockets. The
  // connect wakes the loop, whose timer test then runs the poll cycle.
  ProtocolClient b(7, FilledId(0x11));
  ASSERT_EQ(b.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  ASSERT_TRUE(test::WaitFor([&] { return server.pollCycles() > before; }, 5000ms));
  ASSERT_EQ(b.ChangeQuery(status, changed), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(changed);
  ASSERT_EQ(a.ChangeQuery(status, changed), ClientStatus::kOk);
  EXPECT_FALSE(changed) << "the query acknowledged the change";
  EXPECT_FALSE(server.flags().configChanged);

  a.Close();  // closing a connection does not unregister
  ASSERT_EQ(b.Unregister(status), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(b.Unregister(status), ClientStatus::kOk);
  EXPECT_EQ(status, 1);
}

TEST(ProtocolClient, FixedTextsForUnregisteredAndUnknown) {
  test::LoopbackServer server;
  ProtocolClient c(3, FilledId(1));
  ASSERT_EQ(c.Connect("localhost", server.port()), ClientStatus::kOk);
  Message reply;
  ASSERT_EQ(c.Call(106, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  EXPECT_EQ(reply.header.dataLength, 34u);
  EXPECT_EQ(ReplyText(reply), "ERROR : Register the client first");
  ASSERT_EQ(c.Call(kChangeQuery, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  EXPECT_EQ(reply.header.dataLength, 0u);

  int32_t status;
  ASSERT_EQ(c.Register(status), ClientStatus::kOk);
  Message request = c.MakeRequest(158, {1, 2});
  ASSERT_EQ(c.Call(request, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  EXPECT_EQ(reply.header.dataLength, 33u);
  EXPECT_EQ(ReplyText(reply), "ERROR : Invalid Function request");
  EXPECT_EQ(reply.header.packetNumber, request.header.packetNumber);
  EXPECT_EQ(reply.header.functionCode, 158);
  EXPECT_EQ(reply.header.destination, 3);
  EXPECT_EQ(reply.header.source, -1);
  EXPECT_EQ(reply.header.clientId, ClientId{});
}

TEST(ProtocolClient, RequestsWaitForTheFirstDatabaseBuild) {
  test::LoopbackServerOptions o;
  o.databaseReady = false;
  test::LoopbackServer server(o);
  ProtocolClient c(3, FilledId(1));
  ASSERT_EQ(c.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status;
  ASSERT_EQ(c.Register(status), ClientStatus::kOk) << "the registry does not wait";
  ASSERT_EQ(c.Send(c.MakeRequest(106)), ClientStatus::kOk);
  Message reply;
  EXPECT_EQ(c.ReadReply(reply, 100ms), ClientStatus::kTimeout);
  server.flags().databaseReady = true;
  ASSERT_EQ(c.ReadReply(reply, 5000ms), ClientStatus::kOk);
  EXPECT_EQ(ReplyText(reply), "group 1 code 106");
}

TEST(ProtocolClient, StopEndsTheWaitForTheDatabase) {
  test::LoopbackServerOptions o;
  o.databaseReady = false;
  test::LoopbackServer server(o);
  ProtocolClient c(3, FilledId(1));
  ASSERT_EQ(c.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status;
  ASSERT_EQ(c.Register(status), ClientStatus::kOk);
  ASSERT_EQ(c.Send(c.MakeRequest(106)), ClientStatus::kOk);
  Message reply;
  EXPECT_EQ(c.ReadReply(reply, 50ms), ClientStatus::kTimeout);
  server.Stop();  // returns only once the loop has left the wait
  // The loop has ended, so whatever it sent is already here: the waiting
  // request was dropped, not answered.
  EXPECT_NE(c.ReadReply(reply, 50ms), ClientStatus::kOk) << ReplyText(reply);
  EXPECT_FALSE(server.flags().databaseReady);
}

TEST(ProtocolClient, ReportsAClosedOrMissingDaemon) {
  test::LoopbackServer server;
  uint16_t port = server.port();
  server.Stop();
  ProtocolClient c;
  // The listen socket is still open but nobody accepts: the reply times out.
  ASSERT_EQ(c.Connect("127.0.0.1", port), ClientStatus::kOk);
  Message reply;
  EXPECT_EQ(c.Call(10, {}, reply, 50ms), ClientStatus::kTimeout);
  // Names under .invalid are reserved and do not resolve. Connect closes the previous connection
  // first, so the same client can be used again.
  EXPECT_EQ(c.Connect("no-such-host.invalid", port, 1000ms), ClientStatus::kConnectFailed);
}

TEST(ProtocolClient, RegistersOnceMoreWhenAFullRegistryDroppedIt) {
  test::LoopbackServerOptions o;
  o.portFile = "ClientMaxRegistrations=1\n";
  test::LoopbackServer server(o);
  ProtocolClient a(1, FilledId(1)), b(2, FilledId(2)), never(3, FilledId(3));
  for (ProtocolClient* c : {&a, &b, &never})
    ASSERT_EQ(c->Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status = -1;
  ASSERT_EQ(a.Register(status), ClientStatus::kOk);
  ASSERT_EQ(b.Register(status), ClientStatus::kOk);  // drops a
  Message reply;
  ASSERT_EQ(a.Call(106, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 0) << ReplyText(reply);
  EXPECT_EQ(ReplyText(reply), "group 1 code 106");
  // b was dropped for a in turn, and comes back the same way.
  ASSERT_EQ(b.Call(106, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 0);
  // A client that never registered is not registered behind its back.
  ASSERT_EQ(never.Call(106, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(ReplyText(reply), "ERROR : Register the client first");
  server.Stop();
  EXPECT_EQ(server.registry().size(), 1u);
  EXPECT_NE(server.LogText().find("Client registry full (1 clients)"), std::string::npos);
}

// Checks the wording alone, from values passed in; no server or connection takes part.
TEST(ProtocolClient, AConnectionClosedAtOnceNamesBothCauses) {
  EXPECT_EQ(DescribeTransportFailure(ClientStatus::kClosed, Endpoint{"127.0.0.1", 5554}, 0,
                                     kDefaultTimeout, true),
            "the daemon on 127.0.0.1 port 5554 closed at once: not admitted, or the daemon is at "
            "its connection limit");
}

}  // namespace
}  // namespace orvik
