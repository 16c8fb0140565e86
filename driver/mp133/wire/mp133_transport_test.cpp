/*
 * Pins the byte layout of driver commands in the character-device and pass-through forms, and
 * checks that the daemon's side and the driver's side agree on it. CharFrame and PassFrame
 * assemble the expected frames by hand, so a wrong offset in the library cannot hide behind its
 * own encoder. Early tests compare BuildRequest, ParseRequest and WriteReply with those bytes, and
 * a later one runs the command table through build, parse, reply and read. The last ones feed in
 * damaged frames and cut-off headers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/wire/command_transport.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

// Character-device frame with the words at 0, 4 and 8, the signature and the
// header at 42, for a command with payload area m.
Bytes CharFrame(uint32_t inWord, uint32_t outWord, uint8_t codeLo, uint8_t codeHi, size_t m) {
  // 63 bytes surround the payload area: 62 up to the end of the 20-byte header that starts at 42,
  // and one spare byte after the payload. With m = 20 the payload fills bytes 62 to 81 and the
  // frame is 83 bytes long.
  Bytes b = command_wire::testing::Zeros(m + 63);
  command_wire::testing::Put(b, 0, {uint8_t(inWord), uint8_t(inWord >> 8), 0, 0});
  Put(b, 4, {uint8_t(outWord), uint8_t(outWord >> 8), 0, 0});
  Put(b, 8, {0x01, 0, 0, 0});
  command_wire::testing::PutText(b, 12, "QUORNIT");
  Put(b, 42, {0x14, 0, 0, 0});
  Put(b, 50, {codeLo, codeHi, 0, 0});
  Put(b, 58, {uint8_t(m), uint8_t(m >> 8), 0, 0});
  return b;
}

// The pass-through frame is 4114 bytes long whatever n is: 18 bytes in front, the 20-byte header,
// and room for 4076 payload bytes from offset 38. Both length words hold n + 20, since this form
// has one length for the two directions.
Bytes PassFrame(uint32_t n, uint8_t code) {
  Bytes b = command_wire::testing::Zeros(4114);
  command_wire::testing::Put(b, 0, {uint8_t(n + 20), uint8_t((n + 20) >> 8), 0, 0});
  Put(b, 4, {uint8_t(n + 20), uint8_t((n + 20) >> 8), 0, 0});
  Put(b, 8, {0xE0});
  Put(b, 18, {0x14, 0, 0, 0});
  Put(b, 26, {code, 0, 0, 0});
  Put(b, 34, {uint8_t(n), uint8_t(n >> 8), 0, 0});
  return b;
}

TEST(Mp133TransportTest, HeaderOnlyCommandIsTwentyBytesEachWay) {
  // Spelled out byte by byte instead of through CharFrame, so the layout does not rest on the
  // helper alone. Without payload the frame is 62 + 0 + 1 = 63 bytes.
  const Bytes charGolden = {
      0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x01, 0, 0, 0, 'Q', 'U', 'O', 'R', 'N', 'I', 'T', 0, 0, 0,
      0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,  // 20..41
      0x14, 0, 0, 0, 0,    0, 0, 0, 0x6B, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,  // header
      0};  // spare byte
  auto c = command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                      command_wire::DRVCMD_EVENT_CLEAR, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ioctlRequest, 0x40046D01UL);
  EXPECT_EQ(c->buffer, charGolden);

  auto p = BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_EVENT_CLEAR, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ioctlRequest, 1UL);
  EXPECT_EQ(p->buffer, PassFrame(0, 0x6B));
}

// Pass-through states n = 16 here, which gives length words of 16 + 20 = 36 (0x24) and a header
// payload length of 0x10. The character-device form of the same command keeps both words at 20 and
// has no payload area.
TEST(Mp133TransportTest, EventResetHasSixteenZeroBytesOnlyInPassThrough) {
  auto c = command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                      command_wire::DRVCMD_EVENT_RESET, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->buffer, CharFrame(20, 20, 0x68, 0, 0));

  auto p = BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_EVENT_RESET, {});
  ASSERT_TRUE(p);
  Bytes golden = PassFrame(16, 0x68);
  EXPECT_EQ(golden[0], 0x24);
  EXPECT_EQ(golden[34], 0x10);
  EXPECT_EQ(p->buffer, golden);
}

// Two commands share wire code 15 in the character-device form, so the parser has to tell them
// apart by the input word: 40 is the event entry with 20 input bytes, 20 is the drive table with
// none. wireCode keeps the number that travelled, while command is the same in both forms.
TEST(Mp133TransportTest, EventEntryTravelsAsFifteenInCharFormAnd105InPassThrough) {
  const Bytes index = {7, 0, 0, 0};
  auto c = command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                      command_wire::DRVCMD_EVENT_ENTRY, index);
  ASSERT_TRUE(c);
  // The caller passes a four-byte index, but the command's input is 20 bytes, so the builder pads
  // it with zeros and both words become 20 + 20 = 40.
  Bytes charGolden = CharFrame(40, 40, 0x0F, 0, 20);
  command_wire::testing::Put(charGolden, 62, {7, 0, 0, 0});
  EXPECT_EQ(c->buffer, charGolden);

  auto p = BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_EVENT_ENTRY, index);
  ASSERT_TRUE(p);
  Bytes passGolden = PassFrame(20, 0x69);
  Put(passGolden, 38, {7, 0, 0, 0});
  EXPECT_EQ(p->buffer, passGolden);

  // The drive table also carries 15; only the input length differs.
  auto t = BuildRequest(command_wire::Form::kCharDevice, command_wire::DRVCMD_DRIVE_TABLE, {});
  ASSERT_TRUE(t);
  // The payload area is the larger of the two directions: no input and 617 bytes of output give m
  // = 617, an input word of 20 and an output word of 637.
  EXPECT_EQ(t->buffer, CharFrame(20, 637, 0x0F, 0, 617));

  auto entry = command_wire::ParseRequest(command_wire::kCharDeviceIoctl, charGolden);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->command, command_wire::DRVCMD_EVENT_ENTRY);
  EXPECT_EQ(entry->wireCode, 15u);
  EXPECT_EQ(entry->payload, (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto table =
      command_wire::ParseRequest(command_wire::kCharDeviceIoctl, CharFrame(20, 637, 0x0F, 0, 617));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->command, command_wire::DRVCMD_DRIVE_TABLE);
  auto passEntry = command_wire::ParseRequest(command_wire::kPassThroughIoctl, passGolden);
  ASSERT_TRUE(passEntry);
  EXPECT_EQ(passEntry->command, command_wire::DRVCMD_EVENT_ENTRY);
  EXPECT_EQ(passEntry->wireCode, 105u);
}

// Reply fields are planted straight into the buffer in place of a driver. Character-device replies
// reuse the request's offsets, with the result at 42 + 12 = 54 and the payload at 62. Pass-through
// replies have their header at 8, hence the result at 20 and the payload at 28.
TEST(Mp133TransportTest, DaemonReadsResultWordAndPayloadAtFixedPlaces) {
  auto c = command_wire::BuildRequest(command_wire::Form::kCharDevice, command_wire::DRVCMD_SMART,
                                      Bytes{1, 0, 0, 0, 0xDA, 0, 0, 0});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->buffer.size(), 583u);
  command_wire::testing::Put(c->buffer, 54, {7, 0, 0, 0});
  Put(c->buffer, 62, {0xAB});
  EXPECT_EQ(c->ReplyResult(), 7u);
  ASSERT_EQ(c->ReplyPayload().size(), 520u);
  EXPECT_EQ(c->ReplyPayload()[0], 0xAB);

  auto p = BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_SMART,
                        Bytes{1, 0, 0, 0, 0xDA, 0, 0, 0});
  ASSERT_TRUE(p);
  Put(p->buffer, 20, {8, 0, 0, 0});
  Put(p->buffer, 28, {0xCD});
  EXPECT_EQ(p->ReplyResult(), 8u);
  ASSERT_EQ(p->ReplyPayload().size(), 520u);
  EXPECT_EQ(p->ReplyPayload()[0], 0xCD);
}

TEST(Mp133TransportTest, DriverWritesReplyWhereTheDaemonReadsIt) {
  const Bytes answer = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 0, 0, 0};
  Bytes c = CharFrame(20, 30, 0x01, 0, 10);
  auto rc = command_wire::ParseRequest(command_wire::kCharDeviceIoctl, c);
  ASSERT_TRUE(rc);
  ASSERT_TRUE(command_wire::WriteReply(*rc, c, answer, 0x11223344));
  Bytes expected = CharFrame(20, 30, 0x01, 0, 10);
  // The result word is little-endian, so 0x11223344 is stored as 44 33 22 11. Four different bytes
  // make a swapped order visible.
  command_wire::testing::Put(expected, 54, {0x44, 0x33, 0x22, 0x11});
  command_wire::testing::PutText(expected, 62, "OKTRAID");
  EXPECT_EQ(c, expected);

  // In pass-through the reply header covers bytes 8 to 27 and its ten payload bytes 28 to 37,
  // which runs over the request header at 18 to 37. The request must therefore be parsed before
  // the reply is written, and it no longer parses afterwards.
  Bytes p = PassFrame(10, 0x01);
  rc = command_wire::ParseRequest(command_wire::kPassThroughIoctl, p);
  ASSERT_TRUE(rc);
  ASSERT_TRUE(command_wire::WriteReply(*rc, p, answer, 8));
  Bytes expectedPass = PassFrame(10, 0x01);
  Put(expectedPass, 8, {0x14, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 8, 0, 0, 0, 0x0A, 0, 0, 0});
  PutText(expectedPass, 28, "OKTRAID");
  EXPECT_EQ(p, expectedPass);

  // A reply longer than the payload area is refused and changes nothing.
  Bytes before = p;
  EXPECT_FALSE(command_wire::WriteReply(*rc, p, command_wire::testing::Zeros(11)));
  EXPECT_EQ(p, before);
}

TEST(Mp133TransportTest, RawCommandLengthsFollowThePayload) {
  Bytes block(100, 0x5A);
  auto c =
      command_wire::BuildRequest(command_wire::Form::kCharDevice, command_wire::DRVCMD_RAW, block);
  ASSERT_TRUE(c);
  // The lengths come from the caller's payload here: 100 bytes give an input word of 120, an
  // output word of 20 for an empty answer, and m = 100.
  Bytes golden = CharFrame(120, 20, 0x7F, 0, 100);
  for (size_t i = 0; i < 100; ++i) golden[62 + i] = 0x5A;
  EXPECT_EQ(c->buffer, golden);

  EXPECT_TRUE(BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_RAW,
                           Bytes(command_wire::kMaxPayload, 1)));
  EXPECT_FALSE(BuildRequest(command_wire::Form::kPassThrough, command_wire::DRVCMD_RAW,
                            Bytes(command_wire::kMaxPayload + 1, 1)));
  EXPECT_FALSE(BuildRequest(command_wire::Form::kCharDevice, command_wire::DRVCMD_RAW,
                            Bytes(command_wire::kMaxPayload + 1, 1)));
}

TEST(Mp133TransportTest, BuildRejectsUnknownCommandsAndOverlongPayloads) {
  EXPECT_FALSE(command_wire::BuildRequest(command_wire::Form::kCharDevice, 99, {}));
  EXPECT_FALSE(command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                          command_wire::DRVCMD_IDENTIFY, Bytes{1}));
  EXPECT_FALSE(command_wire::BuildRequest(command_wire::Form::kPassThrough,
                                          command_wire::DRVCMD_IDENTIFY, Bytes{1}));
  EXPECT_FALSE(command_wire::BuildRequest(command_wire::Form::kPassThrough,
                                          command_wire::DRVCMD_FAIL_DRIVE, Bytes(5, 0)));
  EXPECT_FALSE(command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                          command_wire::DRVCMD_IDENTIFY, {},
                                          command_wire::Access::kWrite));

  EXPECT_FALSE(command_wire::NewCharDeviceRequest(command_wire::kMaxPayload + 1, 0));
  Bytes small(4113, 0x11);
  EXPECT_FALSE(command_wire::FillPassThroughRequest(small, 10));
  EXPECT_EQ(small, Bytes(4113, 0x11));
  Bytes full(4114, 0x11);
  EXPECT_FALSE(command_wire::FillPassThroughRequest(full, command_wire::kMaxPayload + 1));
  // Length zero is valid. The comparison covers the full 4114 bytes, so the 0x11 fill has to
  // vanish entirely and stale bytes cannot travel with a request.
  ASSERT_TRUE(command_wire::FillPassThroughRequest(full, 0));
  EXPECT_EQ(full, PassFrame(0, 0));
}

// A sector write carries 516 bytes in and none back, so the input word is 516 + 20 = 536 (0x0218)
// and the buffer is 63 + 516 = 579 bytes.
TEST(Mp133TransportTest, WriteVariantsHaveNoCharDeviceOutput) {
  ConfigSectorRequest w{command_wire::Access::kWrite, {}};
  auto c = command_wire::BuildRequest(command_wire::Form::kCharDevice,
                                      command_wire::DRVCMD_CONFIG_SECTOR,
                                      EncodeConfigSectorRequest(w), command_wire::Access::kWrite);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->buffer.size(), 579u);
  EXPECT_EQ((Bytes(c->buffer.begin(), c->buffer.begin() + 8)),
            (Bytes{0x18, 0x02, 0, 0, 0x14, 0, 0, 0}));  // 536 and 20

  auto rc = command_wire::ParseRequest(command_wire::kCharDeviceIoctl, c->buffer);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->access, command_wire::Access::kWrite);
  // The same lengths with the read sub-code fit no row.
  command_wire::testing::Put(c->buffer, 62 + 2, {0});
  command_wire::ParseError err;
  EXPECT_FALSE(ParseRequest(command_wire::kCharDeviceIoctl, c->buffer, &err));
  EXPECT_EQ(err, command_wire::ParseError::kUnknownCommand);
}

// Every command of the table, in both forms: what the daemon builds the
// driver parses back, and what the driver answers the daemon reads.
TEST(Mp133TransportTest, EveryCommandRoundTripsInBothForms) {
  for (const command_wire::CommandInfo& row : command_wire::CommandTable()) {
    for (command_wire::Form form :
         {command_wire::Form::kCharDevice, command_wire::Form::kPassThrough}) {
      SCOPED_TRACE(std::string(row.name) +
                   (form == command_wire::Form::kCharDevice ? " char" : " pass"));
      Bytes payload;
      if (row.code == command_wire::DRVCMD_CONFIG_SECTOR)
        payload = EncodeConfigSectorRequest({row.access, {}});
      else if (row.code == command_wire::DRVCMD_SETTINGS_BLOCK)
        payload = EncodeSettingsBlockRequest({row.access, {}});
      else if (row.variableLength)
        payload.assign(300, 0);
      else
        payload.assign(row.inLength, 0);
      // The first eight bytes stay as built, because a sector request has its sub-code there and a
      // changed one would select a different row or none. From i = 8 on the pattern starts at 57.
      for (size_t i = 8; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 1);

      auto req = BuildRequest(form, row.code, payload, row.access);
      ASSERT_TRUE(req);
      auto rc = command_wire::ParseRequest(req->ioctlRequest, req->buffer);
      ASSERT_TRUE(rc);
      EXPECT_EQ(rc->command, row.code);
      EXPECT_EQ(rc->access, row.access);
      EXPECT_EQ(rc->lengths.in, req->lengths.in);
      EXPECT_EQ(rc->lengths.out, req->lengths.out);
      EXPECT_EQ(rc->lengths.n, req->lengths.n);
      ASSERT_GE(rc->payload.size(), payload.size());
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), rc->payload.begin()));

      size_t area =
          form == command_wire::Form::kCharDevice ? req->lengths.CharPayload() : req->lengths.n;
      Bytes reply(area);
      // The values count down so that a leftover request byte at the same offset cannot pass for a
      // reply byte: 255 - i equals i * 7 + 1 modulo 256 for no i, as 8 * i would have to be 254.
      for (size_t i = 0; i < area; ++i) reply[i] = uint8_t(0xFF - i);
      ASSERT_TRUE(command_wire::WriteReply(*rc, req->buffer, reply, 0xA5A5A5A5));
      EXPECT_EQ(req->ReplyResult(), 0xA5A5A5A5u);
      EXPECT_EQ(req->ReplyHeader().commandCode, rc->wireCode);
      EXPECT_EQ(Bytes(req->ReplyPayload().begin(), req->ReplyPayload().end()), reply);
    }
  }
}

struct DamageCase {
  const char* name;
  unsigned long ioctl;
  std::function<Bytes()> make;
  command_wire::ParseError expected;
};

Bytes CharEntry() {
  Bytes b = CharFrame(40, 40, 0x0F, 0, 20);
  command_wire::testing::Put(b, 62, {3, 0, 0, 0});
  return b;
}

Bytes PassEntry() {
  Bytes b = PassFrame(20, 0x69);
  command_wire::testing::Put(b, 38, {3, 0, 0, 0});
  return b;
}

// Returns a maker that builds a fresh base frame on each call and then applies f to it. Both are
// captured by value, because the lambda handed in is a temporary that is gone when the test loop
// runs the maker.
template <typename F>
std::function<Bytes()> Edit(Bytes (*base)(), F f) {
  return [base, f] {
    Bytes b = base();
    f(b);
    return b;
  };
}

TEST(Mp133TransportTest, DamagedRequestsAreRejectedWithAReason) {
  // The expected errors separate a wrong size, frame, header and command. The character-device
  // frame cut to 82 bytes still holds its payload, 62 to 81, and lacks the spare byte; the
  // pass-through one cut to 57 is a byte short of 38 + 20.
  const DamageCase cases[] = {
      {"unknown ioctl", 2, CharEntry, command_wire::ParseError::kUnknownIoctl},
      {"char shorter than its frame", command_wire::kCharDeviceIoctl,
       [] { return command_wire::testing::Zeros(62); }, command_wire::ParseError::kShortBuffer},
      {"char cut before payload end", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b.resize(82); }), command_wire::ParseError::kShortBuffer},
      {"char signature", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[14] = 'X'; }), command_wire::ParseError::kBadFrame},
      {"char marker word", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[8] = 2; }), command_wire::ParseError::kBadFrame},
      {"char input word below 20", command_wire::kCharDeviceIoctl,
       Edit(CharEntry,
            [](Bytes& b) {
              // The input word includes the 20-byte header, so 19 would leave a payload length of
              // minus one, which unsigned arithmetic would turn into a huge number.
              command_wire::testing::Put(b, 0, {19, 0, 0, 0});
            }),
       command_wire::ParseError::kBadFrame},
      {"char length beyond any command", command_wire::kCharDeviceIoctl,
       Edit(CharEntry,
            [](Bytes& b) {
              command_wire::testing::Put(b, 0, {0xFF, 0xFF, 0xFF, 0xFF});
            }),
       command_wire::ParseError::kBadFrame},
      {"char header length", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[42] = 21; }), command_wire::ParseError::kBadHeader},
      {"char header payload length", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[58] = 19; }), command_wire::ParseError::kBadHeader},
      {"char unknown code", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[50] = 99; }), command_wire::ParseError::kUnknownCommand},
      {"char 105 is not sent as such", command_wire::kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[50] = 105; }), command_wire::ParseError::kUnknownCommand},
      {"char 15 with input 4", command_wire::kCharDeviceIoctl,
       [] { return CharFrame(24, 24, 0x0F, 0, 4); }, command_wire::ParseError::kUnknownCommand},
      {"char status with wrong output length", command_wire::kCharDeviceIoctl,
       [] { return CharFrame(20, 120, 0x0E, 0, 100); }, command_wire::ParseError::kUnknownCommand},
      {"pass shorter than its header", command_wire::kPassThroughIoctl,
       [] { return command_wire::testing::Zeros(37); }, command_wire::ParseError::kShortBuffer},
      {"pass cut before payload end", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b.resize(57); }), command_wire::ParseError::kShortBuffer},
      {"pass SCSI operation code", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[8] = 0x28; }), command_wire::ParseError::kBadFrame},
      {"pass lengths differ", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[4] = 0x29; }), command_wire::ParseError::kBadFrame},
      {"pass length beyond buffer limit", command_wire::kPassThroughIoctl,
       Edit(PassEntry,
            [](Bytes& b) {
              // Both words become 0x1001 = 4097, so the rule that they agree still holds and the
              // size is what fails: 38 + 4077 = 4115 is one byte over the 4114 of the buffer.
              command_wire::testing::Put(b, 0, {0x01, 0x10});  // n = 4077
              Put(b, 4, {0x01, 0x10});
            }),
       command_wire::ParseError::kBadFrame},
      {"pass header length", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[18] = 0; }), command_wire::ParseError::kBadHeader},
      {"pass header payload length", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[34] = 21; }), command_wire::ParseError::kBadHeader},
      {"pass 15 with entry length", command_wire::kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[26] = 15; }), command_wire::ParseError::kUnknownCommand},
      {"pass sector sub-code 2", command_wire::kPassThroughIoctl,
       [] {
         // Length 516 (0x0204) agrees in the frame, the header and the payload's first two bytes,
         // so the sub-code 2 that follows them is what must be refused.
         Bytes b = PassFrame(516, 125);
         command_wire::testing::Put(b, 38, {0x04, 0x02, 0x02, 0x00});
         return b;
       },
       command_wire::ParseError::kUnknownCommand},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at kNone, which no case expects, so a rejection that gives no reason fails the
    // comparison.
    command_wire::ParseError err = command_wire::ParseError::kNone;
    EXPECT_FALSE(command_wire::ParseRequest(c.ioctl, c.make(), &err));
    EXPECT_EQ(err, c.expected);
  }
}

TEST(Mp133TransportTest, CommandHeaderNeedsTwentyBytes) {
  // Little-endian words: the header's own length 20, a zero word, the code at 8, the result at 12
  // and the payload length at 16, here 0x0204 = 516.
  const Bytes golden = {0x14, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0x02, 0, 0};
  auto h = command_wire::DecodeCommandHeader(golden);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->commandCode, 125u);
  EXPECT_EQ(h->result, 8u);
  EXPECT_EQ(h->payloadLength, 516u);
  Bytes out(20);
  ASSERT_TRUE(command_wire::EncodeCommandHeader(*h, out));
  EXPECT_EQ(out, golden);
  EXPECT_FALSE(command_wire::DecodeCommandHeader(std::span(golden).first(19)));
  EXPECT_FALSE(command_wire::EncodeCommandHeader(*h, std::span(out).first(19)));
}

}  // namespace
}  // namespace orvik::mp133
