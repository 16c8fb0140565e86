/*
 * Checks the frame codec and the assembler that rebuilds frames from a byte stream. The codec
 * tests compare with a request written out byte by byte, so a mistake made alike in encoding and
 * decoding still shows. The assembler tests cut streams into pieces, run them through FeedPieces
 * and compare the messages, the oversize mark and the bytes left pending.
 */
#include "server/message_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "server/frame_assembler.h"

namespace orvik {
namespace {

// A request laid out by hand: destination 0x01020304, source -2, client id
// 0xA0..0xAF, packet 7, code 106, data length 5, status 9, reserved -1,
// data 11 22 33 44 55.
std::vector<uint8_t> HandBuiltRequest() {
  std::vector<uint8_t> b = {
      0x04, 0x03, 0x02, 0x01,                          // destination
      0xFE, 0xFF, 0xFF, 0xFF,                          // source -2
      0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  // client id
      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  //
      0x07, 0x00, 0x00, 0x00,                          // packet number
      0x6A, 0x00, 0x00, 0x00,                          // function code 106
      0x05, 0x00, 0x00, 0x00,                          // data length
      0x09, 0x00, 0x00, 0x00,                          // status
      0xFF, 0xFF, 0xFF, 0xFF,                          // reserved
      0x11, 0x22, 0x33, 0x44, 0x55,                    // data
  };
  return b;
}

// Writes the fields at raw offsets with StoreU32, so the assembler tests do not rest on
// EncodeHeader. Fields not set here are zero.
std::vector<uint8_t> HeaderBytes(uint32_t dataLength, int32_t packet) {
  std::vector<uint8_t> b(kHeaderSize, 0);
  StoreU32(b.data() + 24, uint32_t(packet));
  StoreU32(b.data() + 28, 12);
  StoreU32(b.data() + 32, dataLength);
  return b;
}

TEST(MessageFrame, DecodesAndEncodesTheHandBuiltLayout) {
  std::vector<uint8_t> bytes = HandBuiltRequest();
  MessageHeader h = DecodeHeader(bytes.data());
  EXPECT_EQ(h.destination, 0x01020304);
  EXPECT_EQ(h.source, -2);
  for (size_t i = 0; i < kClientIdSize; ++i) EXPECT_EQ(h.clientId[i], 0xA0 + i);
  EXPECT_EQ(h.packetNumber, 7);
  EXPECT_EQ(h.functionCode, 106);
  EXPECT_EQ(h.dataLength, 5u);
  EXPECT_EQ(h.status, 9);
  EXPECT_EQ(h.reserved, -1);

  Message m;
  m.header = h;
  std::memcpy(m.data.data(), bytes.data() + kHeaderSize, 5);
  Bytes out;
  ASSERT_TRUE(AppendMessage(m, out));
  // Only the 5 announced bytes of the data area may follow the header, 49 bytes in all.
  EXPECT_EQ(out, bytes);
}

TEST(MessageFrame, RefusesToEncodeMoreThanTheDataArea) {
  Message m;
  m.header.dataLength = 2049;
  // Starts with two bytes, so the size afterwards shows that a refusal neither appends nor clears.
  Bytes out = {1, 2};
  EXPECT_FALSE(AppendMessage(m, out));
  EXPECT_EQ(out.size(), 2u);
}

TEST(MessageFrame, ParameterWordsNeedTheirBytes) {
  // The same 8 data bytes are present in each case and just the announced length changes, on both
  // sides of the limits 4 and 8. FB FF FF FF read as little-endian is -5.
  struct Case {
    uint32_t length;
    int32_t p1, p2;
  } cases[] = {
      {0, -1, -1}, {3, -1, -1}, {4, 0x04030201, -1}, {7, 0x04030201, -1}, {8, 0x04030201, -5}};
  for (const Case& c : cases) {
    Message m;
    const uint8_t data[] = {1, 2, 3, 4, 0xFB, 0xFF, 0xFF, 0xFF};
    std::memcpy(m.data.data(), data, sizeof data);
    m.header.dataLength = c.length;
    EXPECT_EQ(GetParameter1(m), c.p1) << c.length;
    EXPECT_EQ(GetParameter2(m), c.p2) << c.length;
  }
}

// Feeds the pieces in order; returns the complete messages' packet numbers,
// and where the assembler stood at the end.
struct FeedResult {
  // Copies, so they stay valid while the assembler goes on to the next frame.
  std::vector<Message> messages;
  bool oversize = false;
  // Bytes of an unfinished or refused frame that the assembler still holds.
  size_t pending = 0;
};
FeedResult FeedPieces(const std::vector<std::vector<uint8_t>>& pieces) {
  FrameAssembler a;
  FeedResult r;
  for (const auto& piece : pieces) {
    size_t off = 0;
    while (off < piece.size()) {
      // Feed may take less than it is offered, for example when a frame ends inside the piece, so
      // the rest is offered again. The loop relies on each step consuming something.
      auto step = a.Feed(piece.data() + off, piece.size() - off);
      off += step.consumed;
      if (step.event == FrameAssembler::Event::kComplete) r.messages.push_back(a.message());
      // Stops at the first refusal and leaves the rest of the input unfed, since no frame border
      // can be found behind it.
      if (step.event == FrameAssembler::Event::kOversize) {
        r.oversize = true;
        r.pending = a.pending();
        return r;
      }
    }
  }
  r.pending = a.pending();
  return r;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Takes the half-open range from..to; both must lie within v.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return {v.begin() + from, v.begin() + to};
}

// The pending numbers follow from the cuts: 46 bytes are a header and 2 of 5 data bytes. For a
// length of 2049 they stay at 44, because the header is taken and none of the 100 bytes behind it.
TEST(FrameAssembler, Table) {
  const std::vector<uint8_t> req = HandBuiltRequest();  // 49 bytes
  const std::vector<uint8_t> empty = HeaderBytes(0, 3);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;
    size_t messages;
    bool oversize;
    size_t pending;
  } cases[] = {
      {"header in several segments",
       {Slice(req, 0, 1), Slice(req, 1, 20), Slice(req, 20, 43), Slice(req, 43, 49)},
       1,
       false,
       0},
      {"data in three pieces",
       {Slice(req, 0, 44), Slice(req, 44, 45), Slice(req, 45, 47), Slice(req, 47, 49)},
       1,
       false,
       0},
      {"length 0 is complete after the header", {empty}, 1, false, 0},
      {"two requests in one segment", {Cat(req, empty)}, 2, false, 0},
      {"end of stream mid-header", {Slice(req, 0, 30)}, 0, false, 30},
      {"end of stream mid-data", {Slice(req, 0, 46)}, 0, false, 46},
      {"length 2049 is refused before its data",
       {Cat(HeaderBytes(2049, 1), std::vector<uint8_t>(100, 0))},
       0,
       true,
       44},
      {"length 2048 is taken",
       {Cat(HeaderBytes(2048, 1), std::vector<uint8_t>(2048, 7))},
       1,
       false,
       0},
  };
  for (const Case& c : cases) {
    FeedResult r = FeedPieces(c.pieces);
    EXPECT_EQ(r.messages.size(), c.messages) << c.name;
    EXPECT_EQ(r.oversize, c.oversize) << c.name;
    EXPECT_EQ(r.pending, c.pending) << c.name;
  }
  // The table counts messages; this looks into them, to show that the second frame starts right
  // after the first one's 49 bytes.
  FeedResult two = FeedPieces({Cat(req, empty)});
  ASSERT_EQ(two.messages.size(), 2u);
  EXPECT_EQ(two.messages[0].header.packetNumber, 7);
  EXPECT_EQ(two.messages[0].payload().size(), 5u);
  EXPECT_EQ(two.messages[0].data[4], 0x55);
  EXPECT_EQ(two.messages[1].header.packetNumber, 3);
}

TEST(FrameAssembler, RandomSplitsGiveTheSameMessages) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 40; ++i) {
    // Gives mixed lengths, with 0 for frame 0, 291 for frame 3 and 88 for frame 4. Frame 7 is set
    // to the largest allowed size.
    uint32_t len = uint32_t((i * 97) % 300);
    if (i == 7) len = 2048;
    std::vector<uint8_t> f = HeaderBytes(len, i);
    // The byte depends on its place and its frame, so shifted or swapped data does not compare
    // equal.
    for (uint32_t k = 0; k < len; ++k) f.push_back(uint8_t(k * 31 + i));
    stream = Cat(stream, f);
  }
  FeedResult whole = FeedPieces({stream});
  ASSERT_EQ(whole.messages.size(), 40u);
  // The fixed seed gives the same splits in each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t off = 0; off < stream.size();) {
      // Pieces have 1 to 143 bytes: small enough to cut a header, large enough to span the end of
      // one frame and the start of the next.
      size_t n = std::min<size_t>(stream.size() - off, 1 + rng() % 143);
      pieces.push_back(Slice(stream, off, off + n));
      off += n;
    }
    FeedResult split = FeedPieces(pieces);
    ASSERT_EQ(split.messages.size(), whole.messages.size());
    for (size_t i = 0; i < split.messages.size(); ++i) {
      Bytes a, b;
      // Comparing encoded bytes covers the header and the announced data and leaves out what lies
      // unused in the data area.
      AppendMessage(whole.messages[i], a);
      AppendMessage(split.messages[i], b);
      ASSERT_EQ(a, b) << "round " << round << " message " << i;
    }
  }
}

}  // namespace
}  // namespace orvik
