/*
 * Checks the two wire forms of a command, the character-device frame and the SCSI pass-through
 * frame, against golden buffers. BuildRequest stands for the daemon's side, ParseRequest and
 * WriteReply for the driver's, and the reply accessors of the built request then read the answer
 * from the same buffer. CharFrame and PassFrame produce the expected bytes without calling the
 * code under test. Most damage cases alter one thing in a valid frame and require ParseRequest to
 * name the matching reason.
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

using testing::Put;
using testing::PutText;
using testing::Zeros;

// Character-device frame with the words at 0, 4 and 8, the signature and the
// header at 42, for a command with payload area m.
Bytes CharFrame(uint32_t inWord, uint32_t outWord, uint8_t codeLo, uint8_t codeHi, size_t m) {
  // The payload starts at 62, right behind the 20-byte header, and one spare byte ends the frame,
  // hence m + 63. Callers pass inWord and outWord with the 20 header bytes already added; m is the
  // larger of the two lengths without them.
  Bytes b = Zeros(m + 63);
  Put(b, 0, {uint8_t(inWord), uint8_t(inWord >> 8), 0, 0});
  Put(b, 4, {uint8_t(outWord), uint8_t(outWord >> 8), 0, 0});
  Put(b, 8, {0x01, 0, 0, 0});
  PutText(b, 12, "QUORNIT");
  Put(b, 42, {0x14, 0, 0, 0});
  // Inside the header the code is at +8, the result at +12, which stays zero in a request, and the
  // payload length at +16.
  Put(b, 50, {codeLo, codeHi, 0, 0});
  Put(b, 58, {uint8_t(m), uint8_t(m >> 8), 0, 0});
  return b;
}

// Pass-through frame for n payload bytes. The buffer is 4114 bytes whatever n is: 38 in front of
// the payload and room for 4076 behind them. One length serves both directions, so the words at 0
// and 4 are equal.
Bytes PassFrame(uint32_t n, uint8_t code) {
  Bytes b = Zeros(4114);
  Put(b, 0, {uint8_t(n + 20), uint8_t((n + 20) >> 8), 0, 0});
  Put(b, 4, {uint8_t(n + 20), uint8_t((n + 20) >> 8), 0, 0});
  Put(b, 8, {0xE0});
  // The request header is at 18 and its payload at 38; a reply is laid out from byte 8 instead.
  Put(b, 18, {0x14, 0, 0, 0});
  Put(b, 26, {code, 0, 0, 0});
  Put(b, 34, {uint8_t(n), uint8_t(n >> 8), 0, 0});
  return b;
}

TEST(Mp133TransportTest, HeaderOnlyCommandIsTwentyBytesEachWay) {
  // Spelled out instead of built by CharFrame, this pins the whole layout: 42 bytes, the 20-byte
  // header and the spare byte make 63.
  const Bytes charGolden = {
      0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x01, 0, 0, 0, 'Q', 'U', 'O', 'R', 'N', 'I', 'T', 0, 0, 0,
      0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,  // 20..41
      0x14, 0, 0, 0, 0,    0, 0, 0, 0x6B, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,  // header
      0};  // spare byte
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_EVENT_CLEAR, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ioctlRequest, 0x40046D01UL);
  EXPECT_EQ(c->buffer, charGolden);

  auto p = BuildRequest(Form::kPassThrough, DRVCMD_EVENT_CLEAR, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ioctlRequest, 1UL);
  EXPECT_EQ(p->buffer, PassFrame(0, 0x6B));
}

TEST(Mp133TransportTest, EventResetHasSixteenZeroBytesOnlyInPassThrough) {
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_EVENT_RESET, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->buffer, CharFrame(20, 20, 0x68, 0, 0));

  auto p = BuildRequest(Form::kPassThrough, DRVCMD_EVENT_RESET, {});
  ASSERT_TRUE(p);
  // The length words are 16 + 20 = 36 = 0x24 and the header's payload length is 0x10, although the
  // caller passed no payload.
  Bytes golden = PassFrame(16, 0x68);
  EXPECT_EQ(golden[0], 0x24);
  EXPECT_EQ(golden[34], 0x10);
  EXPECT_EQ(p->buffer, golden);
}

TEST(Mp133TransportTest, EventEntryTravelsAsFifteenInCharFormAnd105InPassThrough) {
  // The caller gives only the 4-byte index; BuildRequest pads it with zeros to the command's 20
  // input bytes.
  const Bytes index = {7, 0, 0, 0};
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_EVENT_ENTRY, index);
  ASSERT_TRUE(c);
  Bytes charGolden = CharFrame(40, 40, 0x0F, 0, 20);
  Put(charGolden, 62, {7, 0, 0, 0});
  EXPECT_EQ(c->buffer, charGolden);

  auto p = BuildRequest(Form::kPassThrough, DRVCMD_EVENT_ENTRY, index);
  ASSERT_TRUE(p);
  Bytes passGolden = PassFrame(20, 0x69);
  Put(passGolden, 38, {7, 0, 0, 0});
  EXPECT_EQ(p->buffer, passGolden);

  // The drive table also carries 15; only the input length differs.
  auto t = BuildRequest(Form::kCharDevice, DRVCMD_DRIVE_TABLE, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->buffer, CharFrame(20, 637, 0x0F, 0, 617));

  // Two commands share code 15 in this form, so the parser must choose by the lengths: 20 in and
  // 20 out is an event entry, 0 in and 617 out is the drive table.
  auto entry = ParseRequest(kCharDeviceIoctl, charGolden);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->command, DRVCMD_EVENT_ENTRY);
  EXPECT_EQ(entry->wireCode, 15u);
  EXPECT_EQ(entry->payload, (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto table = ParseRequest(kCharDeviceIoctl, CharFrame(20, 637, 0x0F, 0, 617));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->command, DRVCMD_DRIVE_TABLE);
  auto passEntry = ParseRequest(kPassThroughIoctl, passGolden);
  ASSERT_TRUE(passEntry);
  EXPECT_EQ(passEntry->command, DRVCMD_EVENT_ENTRY);
  // command is the same in both forms, while wireCode reports the code found in the frame.
  EXPECT_EQ(passEntry->wireCode, 105u);
}

TEST(Mp133TransportTest, DaemonReadsResultWordAndPayloadAtFixedPlaces) {
  // The 8 bytes given are padded to the command's 520, which makes the frame 62 + 520 + 1 = 583
  // bytes.
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_SMART, Bytes{1, 0, 0, 0, 0xDA, 0, 0, 0});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->buffer.size(), 583u);
  Put(c->buffer, 54, {7, 0, 0, 0});
  Put(c->buffer, 62, {0xAB});
  EXPECT_EQ(c->ReplyResult(), 7u);
  ASSERT_EQ(c->ReplyPayload().size(), 520u);
  EXPECT_EQ(c->ReplyPayload()[0], 0xAB);

  auto p = BuildRequest(Form::kPassThrough, DRVCMD_SMART, Bytes{1, 0, 0, 0, 0xDA, 0, 0, 0});
  ASSERT_TRUE(p);
  // The pass-through reply header begins at 8, so the result is at 8 + 12 = 20 and the payload at
  // 28, ten bytes before the place where the request had its payload.
  Put(p->buffer, 20, {8, 0, 0, 0});
  Put(p->buffer, 28, {0xCD});
  EXPECT_EQ(p->ReplyResult(), 8u);
  ASSERT_EQ(p->ReplyPayload().size(), 520u);
  EXPECT_EQ(p->ReplyPayload()[0], 0xCD);
}

TEST(Mp133TransportTest, DriverWritesReplyWhereTheDaemonReadsIt) {
  const Bytes answer = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 0, 0, 0};
  Bytes c = CharFrame(20, 30, 0x01, 0, 10);
  auto rc = ParseRequest(kCharDeviceIoctl, c);
  ASSERT_TRUE(rc);
  ASSERT_TRUE(WriteReply(*rc, c, answer, 0x11223344));
  // The character-device reply reuses the request's header at 42, so only the result at 54 and the
  // payload area change.
  Bytes expected = CharFrame(20, 30, 0x01, 0, 10);
  Put(expected, 54, {0x44, 0x33, 0x22, 0x11});
  PutText(expected, 62, "OKTRAID");
  EXPECT_EQ(c, expected);

  Bytes p = PassFrame(10, 0x01);
  rc = ParseRequest(kPassThroughIoctl, p);
  ASSERT_TRUE(rc);
  ASSERT_TRUE(WriteReply(*rc, p, answer, 8));
  Bytes expectedPass = PassFrame(10, 0x01);
  // The reply header covers bytes 8 to 27 and the ten answer bytes cover 28 to 37, which together
  // replace the operation code and the whole request header. Request fields can no longer be read
  // from the buffer afterwards.
  Put(expectedPass, 8, {0x14, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 8, 0, 0, 0, 0x0A, 0, 0, 0});
  PutText(expectedPass, 28, "OKTRAID");
  EXPECT_EQ(p, expectedPass);

  // A reply longer than the payload area is refused and changes nothing.
  Bytes before = p;
  // The frame was parsed with n = 10, so this reply is one byte too long.
  EXPECT_FALSE(WriteReply(*rc, p, Zeros(11)));
  EXPECT_EQ(p, before);
}

TEST(Mp133TransportTest, RawCommandLengthsFollowThePayload) {
  Bytes block(100, 0x5A);
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_RAW, block);
  ASSERT_TRUE(c);
  // The input word follows the data, 100 + 20 = 120, while the output word stays at 20 because
  // only the header comes back.
  Bytes golden = CharFrame(120, 20, 0x7F, 0, 100);
  for (size_t i = 0; i < 100; ++i) golden[62 + i] = 0x5A;
  EXPECT_EQ(c->buffer, golden);

  // Exactly kMaxPayload is still accepted in pass-through; one byte more is refused in both forms.
  EXPECT_TRUE(BuildRequest(Form::kPassThrough, DRVCMD_RAW, Bytes(kMaxPayload, 1)));
  EXPECT_FALSE(BuildRequest(Form::kPassThrough, DRVCMD_RAW, Bytes(kMaxPayload + 1, 1)));
  EXPECT_FALSE(BuildRequest(Form::kCharDevice, DRVCMD_RAW, Bytes(kMaxPayload + 1, 1)));
}

TEST(Mp133TransportTest, BuildRejectsUnknownCommandsAndOverlongPayloads) {
  EXPECT_FALSE(BuildRequest(Form::kCharDevice, 99, {}));
  // Identify takes no input, so a single byte is already too much. Excess input is refused, not
  // cut off.
  EXPECT_FALSE(BuildRequest(Form::kCharDevice, DRVCMD_IDENTIFY, Bytes{1}));
  EXPECT_FALSE(BuildRequest(Form::kPassThrough, DRVCMD_IDENTIFY, Bytes{1}));
  EXPECT_FALSE(BuildRequest(Form::kPassThrough, DRVCMD_FAIL_DRIVE, Bytes(5, 0)));
  // Identify has only a kOnly row, so asking for write access finds nothing.
  EXPECT_FALSE(BuildRequest(Form::kCharDevice, DRVCMD_IDENTIFY, {}, Access::kWrite));

  EXPECT_FALSE(NewCharDeviceRequest(kMaxPayload + 1, 0));
  // One byte short of 4114: the call must fail before it touches the buffer.
  Bytes small(4113, 0x11);
  EXPECT_FALSE(FillPassThroughRequest(small, 10));
  EXPECT_EQ(small, Bytes(4113, 0x11));
  Bytes full(4114, 0x11);
  EXPECT_FALSE(FillPassThroughRequest(full, kMaxPayload + 1));
  // Starting from 0x11 in each byte shows that a successful fill also clears what it does not set.
  // The code stays zero at this stage.
  ASSERT_TRUE(FillPassThroughRequest(full, 0));
  EXPECT_EQ(full, PassFrame(0, 0));
}

TEST(Mp133TransportTest, WriteVariantsHaveNoCharDeviceOutput) {
  ConfigSectorRequest w{Access::kWrite, {}};
  auto c = BuildRequest(Form::kCharDevice, DRVCMD_CONFIG_SECTOR, EncodeConfigSectorRequest(w),
                        Access::kWrite);
  ASSERT_TRUE(c);
  // The write sends 516 bytes and gets only the header back, so the frame is 62 + 516 + 1 = 579
  // bytes.
  ASSERT_EQ(c->buffer.size(), 579u);
  EXPECT_EQ((Bytes(c->buffer.begin(), c->buffer.begin() + 8)),
            (Bytes{0x18, 0x02, 0, 0, 0x14, 0, 0, 0}));  // 536 and 20

  auto rc = ParseRequest(kCharDeviceIoctl, c->buffer);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->access, Access::kWrite);
  // The same lengths with the read sub-code fit no row.
  Put(c->buffer, 62 + 2, {0});
  // The sub-code is at payload offset 2. A read would have to announce 516 bytes of output too, so
  // with the output word at 20 the frame matches neither the read nor the write row.
  ParseError err;
  EXPECT_FALSE(ParseRequest(kCharDeviceIoctl, c->buffer, &err));
  EXPECT_EQ(err, ParseError::kUnknownCommand);
}

// Every command of the table, in both forms: what the daemon builds the
// driver parses back, and what the driver answers the daemon reads.
TEST(Mp133TransportTest, EveryCommandRoundTripsInBothForms) {
  for (const CommandInfo& row : CommandTable()) {
    for (Form form : {Form::kCharDevice, Form::kPassThrough}) {
      SCOPED_TRACE(std::string(row.name) + (form == Form::kCharDevice ? " char" : " pass"));
      Bytes payload;
      // These two commands need a sub-code that agrees with row.access, since the parser tells
      // their read and write rows apart by it.
      if (row.code == DRVCMD_CONFIG_SECTOR)
        payload = EncodeConfigSectorRequest({row.access, {}});
      else if (row.code == DRVCMD_SETTINGS_BLOCK)
        payload = EncodeSettingsBlockRequest({row.access, {}});
      else if (row.variableLength)
        payload.assign(300, 0);
      else
        payload.assign(row.inLength, 0);
      // Bytes 0 to 7 are left alone because they hold the length and sub-code of those two
      // commands. The rest get a pattern, beginning with 8 * 7 + 1 = 57 and wrapping at 256, that
      // reveals a shifted or lost byte.
      for (size_t i = 8; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 1);

      auto req = BuildRequest(form, row.code, payload, row.access);
      ASSERT_TRUE(req);
      auto rc = ParseRequest(req->ioctlRequest, req->buffer);
      ASSERT_TRUE(rc);
      EXPECT_EQ(rc->command, row.code);
      EXPECT_EQ(rc->access, row.access);
      EXPECT_EQ(rc->lengths.in, req->lengths.in);
      EXPECT_EQ(rc->lengths.out, req->lengths.out);
      EXPECT_EQ(rc->lengths.n, req->lengths.n);
      // The parsed payload may be longer than what was sent: identify sends nothing, yet its
      // pass-through frame has n = 10 to make room for the reply.
      ASSERT_GE(rc->payload.size(), payload.size());
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), rc->payload.begin()));

      // Fills the whole reply area, the most that WriteReply accepts. The values count down from
      // 0xFF, so request bytes left in place would show.
      size_t area = form == Form::kCharDevice ? req->lengths.CharPayload() : req->lengths.n;
      Bytes reply(area);
      for (size_t i = 0; i < area; ++i) reply[i] = uint8_t(0xFF - i);
      ASSERT_TRUE(WriteReply(*rc, req->buffer, reply, 0xA5A5A5A5));
      EXPECT_EQ(req->ReplyResult(), 0xA5A5A5A5u);
      // The reply repeats the code from the frame, which for an event entry in character-device
      // form is 15 and not 105.
      EXPECT_EQ(req->ReplyHeader().commandCode, rc->wireCode);
      EXPECT_EQ(Bytes(req->ReplyPayload().begin(), req->ReplyPayload().end()), reply);
    }
  }
}

struct DamageCase {
  const char* name;
  unsigned long ioctl;
  // Builds the buffer when the case runs; std::function lets plain functions, lambdas and the
  // closures from Edit share one table.
  std::function<Bytes()> make;
  ParseError expected;
};

// A valid event entry request for index 3. It has to stay valid, so that the change made by a case
// is the only thing ParseRequest can object to.
Bytes CharEntry() {
  Bytes b = CharFrame(40, 40, 0x0F, 0, 20);
  Put(b, 62, {3, 0, 0, 0});
  return b;
}

Bytes PassEntry() {
  Bytes b = PassFrame(20, 0x69);
  Put(b, 38, {3, 0, 0, 0});
  return b;
}

// Wraps a frame builder so that f alters a fresh frame on each call. Both arguments are captured
// by value, so the result may outlive the call to Edit; f is const inside the closure and must be
// callable as such.
template <typename F>
std::function<Bytes()> Edit(Bytes (*base)(), F f) {
  return [base, f] {
    Bytes b = base();
    f(b);
    return b;
  };
}

TEST(Mp133TransportTest, DamagedRequestsAreRejectedWithAReason) {
  // CharEntry is 62 + 20 + 1 = 83 bytes long, so cutting it to 82 removes just the spare byte, and
  // even that byte is required.
  const DamageCase cases[] = {
      {"unknown ioctl", 2, CharEntry, ParseError::kUnknownIoctl},
      {"char shorter than its frame", kCharDeviceIoctl, [] { return Zeros(62); },
       ParseError::kShortBuffer},
      {"char cut before payload end", kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b.resize(82); }), ParseError::kShortBuffer},
      {"char signature", kCharDeviceIoctl, Edit(CharEntry, [](Bytes& b) { b[14] = 'X'; }),
       ParseError::kBadFrame},
      {"char marker word", kCharDeviceIoctl, Edit(CharEntry, [](Bytes& b) { b[8] = 2; }),
       ParseError::kBadFrame},
      {"char input word below 20", kCharDeviceIoctl,
       Edit(CharEntry,
            [](Bytes& b) {
              // The input word includes the 20-byte header, so with 19 the payload length would
              // fall below zero.
              Put(b, 0, {19, 0, 0, 0});
            }),
       ParseError::kBadFrame},
      {"char length beyond any command", kCharDeviceIoctl,
       Edit(CharEntry,
            [](Bytes& b) {
              // The buffer is far too short for this length as well, yet the expected reason is
              // kBadFrame, so the length limit has to be checked before the buffer size.
              Put(b, 0, {0xFF, 0xFF, 0xFF, 0xFF});
            }),
       ParseError::kBadFrame},
      {"char header length", kCharDeviceIoctl, Edit(CharEntry, [](Bytes& b) { b[42] = 21; }),
       ParseError::kBadHeader},
      {"char header payload length", kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[58] = 19; }), ParseError::kBadHeader},
      {"char unknown code", kCharDeviceIoctl, Edit(CharEntry, [](Bytes& b) { b[50] = 99; }),
       ParseError::kUnknownCommand},
      {"char 105 is not sent as such", kCharDeviceIoctl,
       Edit(CharEntry, [](Bytes& b) { b[50] = 105; }), ParseError::kUnknownCommand},
      {"char 15 with input 4", kCharDeviceIoctl, [] { return CharFrame(24, 24, 0x0F, 0, 4); },
       ParseError::kUnknownCommand},
      {"char status with wrong output length", kCharDeviceIoctl,
       [] { return CharFrame(20, 120, 0x0E, 0, 100); }, ParseError::kUnknownCommand},
      {"pass shorter than its header", kPassThroughIoctl, [] { return Zeros(37); },
       ParseError::kShortBuffer},
      {"pass cut before payload end", kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b.resize(57); }), ParseError::kShortBuffer},
      {"pass SCSI operation code", kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[8] = 0x28; }), ParseError::kBadFrame},
      {"pass lengths differ", kPassThroughIoctl, Edit(PassEntry, [](Bytes& b) { b[4] = 0x29; }),
       ParseError::kBadFrame},
      {"pass length beyond buffer limit", kPassThroughIoctl,
       Edit(PassEntry,
            [](Bytes& b) {
              // 0x1001 is 4097 = 4077 + 20, one more than the 4076 bytes that fit. Both words
              // change together, because unequal words alone would already give kBadFrame.
              Put(b, 0, {0x01, 0x10});  // n = 4077
              Put(b, 4, {0x01, 0x10});
            }),
       ParseError::kBadFrame},
      {"pass header length", kPassThroughIoctl, Edit(PassEntry, [](Bytes& b) { b[18] = 0; }),
       ParseError::kBadHeader},
      {"pass header payload length", kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[34] = 21; }), ParseError::kBadHeader},
      {"pass 15 with entry length", kPassThroughIoctl,
       Edit(PassEntry, [](Bytes& b) { b[26] = 15; }), ParseError::kUnknownCommand},
      {"pass sector sub-code 2", kPassThroughIoctl,
       [] {
         // 125 is the configuration sector command and 516 its proper length, so only the sub-code
         // 2 is left to reject.
         Bytes b = PassFrame(516, 125);
         Put(b, 38, {0x04, 0x02, 0x02, 0x00});
         return b;
       },
       ParseError::kUnknownCommand},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so that a reason left by the previous one cannot satisfy the check.
    ParseError err = ParseError::kNone;
    EXPECT_FALSE(ParseRequest(c.ioctl, c.make(), &err));
    EXPECT_EQ(err, c.expected);
  }
}

TEST(Mp133TransportTest, CommandHeaderNeedsTwentyBytes) {
  // The five words are the header's own length 20, a zero, the code 0x7D = 125, the result 8 and
  // the payload length 0x0204 = 516.
  const Bytes golden = {0x14, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0x02, 0, 0};
  auto h = DecodeCommandHeader(golden);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->commandCode, 125u);
  EXPECT_EQ(h->result, 8u);
  EXPECT_EQ(h->payloadLength, 516u);
  Bytes out(20);
  ASSERT_TRUE(EncodeCommandHeader(*h, out));
  EXPECT_EQ(out, golden);
  // One byte less than the header fails in both directions, while the 20 bytes of out were just
  // enough.
  EXPECT_FALSE(DecodeCommandHeader(std::span(golden).first(19)));
  EXPECT_FALSE(EncodeCommandHeader(*h, std::span(out).first(19)));
}

}  // namespace
}  // namespace orvik::mp133
