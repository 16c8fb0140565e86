/*
 * Checks path mapping and the encoding of simulator requests and replies, which are encoded and
 * decoded in memory with no socket involved.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/sim_link_codec.h"

namespace orvik {
namespace {

TEST(Paths, MapsBelowRootOrLeavesUnchanged) {
  EXPECT_EQ(Paths("").Map("/var/log/Orvik.log"), "/var/log/Orvik.log");
  // The root's trailing slash is dropped, so the result holds no "//".
  EXPECT_EQ(Paths("/tmp/r/").Map("/var/log/Orvik.log"), "/tmp/r/var/log/Orvik.log");
  EXPECT_EQ(Paths("/").Map("/etc/mtab"), "/etc/mtab");
}

TEST(SimLinkCodec, RoundTripsEveryRequestKindAndRejectsDamage) {
  simlink::Request ioctl;
  ioctl.op = simlink::Op::kIoctl;
  ioctl.handle = 7;
  ioctl.ioctlRequest = 0x40046D01;
  ioctl.buffer = {1, 2, 3};
  Bytes body = simlink::EncodeRequest(ioctl);
  auto back = simlink::DecodeRequest(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->handle, 7);
  EXPECT_EQ(back->ioctlRequest, 0x40046D01u);
  EXPECT_EQ(back->buffer, ioctl.buffer);
  // The body is 1 + 4 + 8 + 4 + 3 = 20 bytes (op, handle, request, blob length, blob), so the cuts
  // run from 0 to 19 bytes, and each must be refused.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    Bytes shorter(body.begin(), body.begin() + long(cut));
    EXPECT_FALSE(simlink::DecodeRequest(shorter)) << cut;
  }
  simlink::Request ctl;
  ctl.op = simlink::Op::kControl;
  ctl.args = {"drive-state", "0", "1", "2"};
  auto c = simlink::DecodeRequest(simlink::EncodeRequest(ctl));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->args, ctl.args);

  simlink::Reply reply;
  reply.result = -1;
  reply.error = 22;
  reply.text = "x";
  auto r = simlink::DecodeReply(simlink::EncodeReply(reply));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, 22);
  EXPECT_EQ(r->text, "x");
}

}  // namespace
}  // namespace orvik
