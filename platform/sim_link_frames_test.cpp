// Frames through the buffered reader: several in one read, one larger than
// a read, one cut short, all as the writer sent them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/sim_link_codec.h"

namespace orvik::simlink {
namespace {

Bytes Filled(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + n);
  return b;
}

TEST(SimLinkFrames, TheReaderGivesBackEveryFrameInOrder) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::vector<Bytes> frames = {Filled(0), Filled(1), Filled(12), Filled(200000), Filled(5)};
  std::thread writer([&] {
    for (const Bytes& f : frames) EXPECT_TRUE(WriteFrame(fds[1], f));
    // A frame cut short by the end of the stream.
    const uint8_t cut[] = {10, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(::send(fds[1], cut, sizeof cut, 0), ssize_t(sizeof cut));
    ::close(fds[1]);
  });
  FrameReader reader(fds[0]);
  Bytes body;
  for (const Bytes& f : frames) {
    ASSERT_TRUE(reader.Read(body));
    EXPECT_EQ(body, f);
  }
  EXPECT_FALSE(reader.Read(body));
  writer.join();
  ::close(fds[0]);
}

TEST(SimLinkFrames, AnOversizedLengthIsRefusedUnread) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  uint8_t len[4];
  StoreU32(len, kMaxFrame + 1);
  ASSERT_EQ(::send(fds[1], len, 4, 0), 4);
  FrameReader reader(fds[0]);
  Bytes body;
  EXPECT_FALSE(reader.Read(body));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvik::simlink
