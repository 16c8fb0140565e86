// Requests sent in one go to the real orvikd get the replies, byte for byte,
// they get one at a time: across handler groups, writes and kept replies.
#include <gtest/gtest.h>

#include "client/protocol_client.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

Bytes Encoded(const Message& m) {
  Bytes out;
  AppendMessage(m, out);
  return out;
}

TEST(Pipelined, AMixedBatchGetsTheRepliesOfOneAtATime) {
  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  ASSERT_EQ(daemon.Launch(), 0);
  ProtocolClient c{21};
  ASSERT_TRUE(WaitFor(
      [&] { return c.Connect("127.0.0.1", uint16_t(root.port()), 200ms) == ClientStatus::kOk; }));
  int32_t status;
  Message image, settings;
  ASSERT_EQ(c.Register(status), ClientStatus::kOk);
  ASSERT_EQ(c.Call(160, {}, image, 30000ms), ClientStatus::kOk);  // after the first build
  ASSERT_EQ(image.header.dataLength, 842u);
  ASSERT_EQ(c.Call(501, {}, settings), ClientStatus::kOk);
  // The configuration as it is, written back: a write that recreates the
  // records, after which the kept image must be built again. (When the
  // clients hear of it depends on the poll cycle, so no change query is
  // among these.)
  Bytes apply(image.payload().begin(), image.payload().end());
  apply.resize(846, 0);
  const Message requests[] = {
      c.MakeRequest(10),                          // registry
      c.MakeRequest(160),                         // kept image
      c.MakeRequest(114, {0}),                    // logical drives
      c.MakeRequest(114, {0}),                    // a run of one code
      c.MakeRequest(114, {999}),                  // in the run, a drive that does not exist
      c.MakeRequest(10),                          // registry, within the run
      c.MakeRequest(114, {0}),                    //
      c.MakeRequest(160),                         // kept image again
      c.MakeRequest(160),                         //
      c.MakeRequest(304, {0}),                    // physical drives
      c.MakeRawRequest(502, settings.payload()),  // settings save
      c.MakeRequest(160),                         //
      c.MakeRawRequest(162, apply),               // configuration write
      c.MakeRequest(160),                         // built afresh
      c.MakeRequest(160),                         //
      c.MakeRequest(9999),                        // no group serves it
      c.MakeRequest(114, {0}),
      c.MakeRequest(160),
  };
  std::vector<Bytes> single;
  for (const Message& r : requests) {
    Message reply;
    ASSERT_EQ(c.Send(r), ClientStatus::kOk);
    ASSERT_EQ(c.ReadReply(reply, 30000ms), ClientStatus::kOk);
    single.push_back(Encoded(reply));
  }
  EXPECT_EQ(single[1].size(), 44u + 842u);
  EXPECT_EQ(single[2].size(), 44u + 8u);
  Bytes batch;
  for (const Message& r : requests) AppendMessage(r, batch);
  ASSERT_EQ(c.SendBytes(batch), ClientStatus::kOk);
  for (size_t i = 0; i < std::size(requests); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "request " << i << ", code " << requests[i].header.functionCode);
    Message reply;
    ASSERT_EQ(c.ReadReply(reply, 30000ms), ClientStatus::kOk);
    EXPECT_EQ(Encoded(reply), single[i]);
  }
  daemon.Stop();
}

}  // namespace
}  // namespace orvik::test
