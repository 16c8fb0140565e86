// The command procedure in both request forms, checked byte by byte against
// the transport's layout written out at literal offsets.
#include "driver/shared/command_channel.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::Mp133TestBed;

OptionsRecord SomeOptions() {
  OptionsRecord o;
  // The defaults go in first so that the values set below remain in force.
  SetDefaultSettings(o);
  o.pollInterval = 7;
  o.errorThreshold = 20;
  o.failDriveOnThreshold = 1;
  o.autoRebuild = 1;
  o.reservedWord = 9;
  o.stopRebuildOnThreshold = 1;
  o.correctMismatches = 1;
  o.controllerSettingCopy = 42;
  return o;
}

// The eight option words of AR_SET_OPTIONS as the driver expects them.
void ExpectOptionWords(const uint8_t* p) {
  // Word 3 is 0 although all four flags in SomeOptions() are 1, so the words are not a plain copy
  // of those fields in order.
  const uint32_t words[8] = {7, 20, 1, 0, 9, 1, 1, 42};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(LoadU32(p + 4 * i), words[i]) << "word " << i;
}

TEST(CommandChannel, CharacterDeviceFormOfTheOptionsCommand) {
  Mp133TestBed bed;
  bed.ServeCharDevice();
  bed.device_->OnPayload(3, {});
  ASSERT_TRUE(bed.Detect());
  bed.device_->ClearSent();
  ASSERT_EQ(bed.facade_->SetDriverOptions(SomeOptions()).code(), 0);

  std::vector<test::SentRequest> sent = bed.device_->sent();
  ASSERT_EQ(sent.size(), 1u);
  const test::SentRequest& r = sent[0];
  EXPECT_EQ(r.ioctlRequest, 0x40046D01u);
  const Bytes& b = r.buffer;
  ASSERT_EQ(b.size(), 32u + 63u);
  EXPECT_EQ(LoadU32(&b[0]), 32u + 20u);  // input length + 20
  EXPECT_EQ(LoadU32(&b[4]), 0u + 20u);   // output length + 20
  EXPECT_EQ(LoadU32(&b[8]), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12]), 8), std::string("QUORNIT\0", 8));
  for (size_t i = 20; i < 42; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(LoadU32(&b[42]), 20u);  // header length
  EXPECT_EQ(LoadU32(&b[46]), 0u);
  EXPECT_EQ(LoadU32(&b[50]), 3u);  // AR_SET_OPTIONS
  EXPECT_EQ(LoadU32(&b[54]), 0u);
  EXPECT_EQ(LoadU32(&b[58]), 32u);  // payload length m
  ExpectOptionWords(&b[62]);
  EXPECT_EQ(b[94], 0);  // spare byte
}

TEST(CommandChannel, PassThroughFormOfTheOptionsCommand) {
  Mp133TestBed bed;
  bed.device_->OnPayload(3, {});
  bed.facade_->handle().fd.store(7);
  bed.facade_->handle().kind.store(DRIVER_KIND_MP133);
  Mp133Of(*bed.facade_).channel().SetCharDeviceForm(false);
  ASSERT_EQ(bed.facade_->SetDriverOptions(SomeOptions()).code(), 0);

  std::vector<test::SentRequest> sent = bed.device_->sent();
  ASSERT_EQ(sent.size(), 1u);
  const test::SentRequest& r = sent[0];
  EXPECT_EQ(r.ioctlRequest, 1u);
  const Bytes& b = r.buffer;
  ASSERT_EQ(b.size(), 4114u);
  EXPECT_EQ(LoadU32(&b[0]), 32u + 20u);
  EXPECT_EQ(LoadU32(&b[4]), 32u + 20u);
  EXPECT_EQ(b[8], 0xE0);
  for (size_t i = 9; i < 18; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(LoadU32(&b[18]), 20u);
  EXPECT_EQ(LoadU32(&b[26]), 3u);
  EXPECT_EQ(LoadU32(&b[34]), 32u);
  ExpectOptionWords(&b[38]);
}

TEST(CommandChannel, ReplyPayloadAndResultWordAreReadAtTheirPlaces) {
  for (bool charForm : {true, false}) {
    Mp133TestBed bed;
    Bytes version = {0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00};
    bed.device_->OnPayload(21, version, 0xABCD);
    bed.facade_->handle().fd.store(7);
    bed.facade_->handle().kind.store(DRIVER_KIND_MP133);
    CommandChannel& channel = Mp133Of(*bed.facade_).channel();
    channel.SetCharDeviceForm(charForm);
    CommandReply reply;
    ASSERT_EQ(channel.Send(__LINE__, 21, {}, &reply), 0);
    EXPECT_EQ(reply.result, 0xABCDu);
    ASSERT_EQ(reply.payload.size(), 8u);
    EXPECT_EQ(reply.payload, version);

    DriverVersion v;
    ASSERT_TRUE(bed.facade_->GetDriverVersion(&v).ok());
    EXPECT_EQ(v.majorVersion, 1);
    EXPECT_EQ(v.minorVersion, 5);
    EXPECT_EQ(v.revision, 2u);
  }
}

TEST(CommandChannel, FailedIoctlOrUnknownCommandIsFailureAndTraced) {
  Mp133TestBed bed;
  bed.ServeCharDevice();
  ASSERT_TRUE(bed.Detect());
  bed.log_->SetTrace(2, 3);
  bed.device_->Fail(3);
  EXPECT_EQ(bed.facade_->SetDriverOptions(SomeOptions()).code(), -1);
  // Nothing is sent for a command that cannot be built.
  EXPECT_EQ(Mp133Of(*bed.facade_).channel().Send(__LINE__, 999, {}, nullptr), -EINVAL);
  bed.log_->CloseTraceFile();
  std::string trace = bed.TraceText();
  EXPECT_NE(trace.find("AR_SET_OPTIONS\n"), std::string::npos);
  EXPECT_NE(trace.find("Driver command 3 failed: Input/output error (errno 5)\n"),
            std::string::npos);
  EXPECT_NE(trace.find("Error in setting the Options\n"), std::string::npos);
}

TEST(CommandChannel, FailedCommandKeepsItsErrnoAndIsCounted) {
  Mp133TestBed bed;
  bed.ServeCharDevice();
  ASSERT_TRUE(bed.Detect());
  CommandChannel& channel = Mp133Of(*bed.facade_).channel();
  // Detection has already used the link, so the checks at the end compare differences with this
  // snapshot and not absolute counts.
  const DriverLinkTally before = bed.facade_->link().Snapshot();
  struct Case {
    int error;
    bool gone;
  };
  // Six failures, four of which mean that the device is gone; the tally checks below depend on
  // these numbers.
  for (Case c : {Case{EIO, false}, Case{EBADF, true}, Case{ENODEV, true}, Case{ENXIO, true},
                 Case{ENOTCONN, true}, Case{EINVAL, false}}) {
    bed.device_->Fail(21, c.error);
    // Send() returns the negated errno of the ioctl, so the last case yields -EINVAL just as a
    // command that cannot be built does.
    EXPECT_EQ(channel.Send(__LINE__, 21, {}, nullptr), -c.error) << c.error;
    EXPECT_EQ(IsDeviceGoneError(c.error), c.gone) << c.error;
    EXPECT_EQ(bed.facade_->link().Snapshot().lastError, c.error);
  }
  // After the failures an answered command must succeed again and count once as answered, without
  // adding to the failed or gone counts.
  bed.device_->OnPayload(21, Bytes(8, 0));
  EXPECT_EQ(channel.Send(__LINE__, 21, {}, nullptr), 0);
  const DriverLinkTally after = bed.facade_->link().Snapshot();
  EXPECT_EQ(after.failed - before.failed, 6u);
  EXPECT_EQ(after.gone - before.gone, 4u);
  EXPECT_EQ(after.answered - before.answered, 1u);
  // goneError keeps the latest device-gone error: neither the EINVAL failure nor the success after
  // it replaces ENOTCONN.
  EXPECT_EQ(after.goneError, ENOTCONN);
}

}  // namespace
}  // namespace orvik
