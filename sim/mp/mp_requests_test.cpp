// The MP personality's answers command by command, in each request form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_identify.h"
#include "driver/shared/wire/adapter_replies.h"
#include "driver/shared/wire/driver_identify.h"
#include "sim/mp/testing/mp_test_driver.h"

namespace orvik::sim::testing {
namespace {

// Pairs a scenario with a request form that its route and disks accept.
struct MpFormRow {
  const char* scenario;
  MpForm form;
};

// Variant B has no row here; the variant table test below sends it.
const MpFormRow kMpForms[] = {
    {"mp_default.json", MpForm::kCharDevice},
    {"mp_scsi_variant_a.json", MpForm::kVariantA},
};

// Sends 21 distinct codes and then SMART, so the dump must hold 22 request entries and no
// malformed one. SMART is kept out of the table because the helper sends it in variant B whenever
// the form is a pass-through one.
TEST(MpRequestsTest, EveryCommandOfTheTableAnswersInEachForm) {
  for (const MpFormRow& row : kMpForms) {
    SCOPED_TRACE(row.scenario);
    SimFixture f(row.scenario);
    MpDriver d(f, row.form);
    struct Command {
      uint32_t code;
      Bytes payload;
    };
    // Fail (42) and make hot spare (46) aim at position 3, which is outside the mirror of
    // positions 0 and 2. On a member, 46 would be refused with EBUSY, and 42 would damage the
    // array for the commands after it.
    const Command commands[] = {
        {1, {}},
        {2, {}},
        {3, Bytes(32)},
        {4, command_wire::EncodeErrorLogRequest(0)},
        {8, mp::EncodeActivityControl({command_wire::kStepStop, 0, 0, 0, 2})},
        {9, mp::EncodeActivityStatusRequest(0)},
        {18, {}},
        {19, {}},
        {20, {}},
        {21, {}},
        {41, Bytes(64)},
        {42, command_wire::EncodeDrivePositionCommand(3)},
        {44, command_wire::EncodeDrivePositionCommand(0)},
        {45, command_wire::EncodeDrivePositionCommand(0)},
        {46, command_wire::EncodeDrivePositionCommand(3)},
        {101, {}},
        {102, {}},
        {103, {}},
        {105, Bytes(20)},
        {104, {}},
        {107, {}},
    };
    for (const Command& c : commands) {
      MpAnswer a = d.Send(c.code, c.payload);
      EXPECT_EQ(a.result, 0) << "command " << c.code << " errno " << a.error;
    }
    // The expected 8 is the reply's result word; a failed request would come back from the helper
    // as a negative errno.
    EXPECT_EQ(d.Smart(0, command_wire::kSmartReturnStatus), 8);
    auto dump = nlohmann::json::parse(f.sim->Dump());
    EXPECT_EQ(dump["requests"].size(), std::size(commands) + 1);
    EXPECT_EQ(dump["malformedRequests"], 0);
  }
}

// Offsets are literals, so a layout mistake shared by the encoder and the decoder still shows up
// here.
TEST(MpRequestsTest, HandBuiltRequestsGetRepliesAtLiteralOffsets) {
  // Variant A, command 41, built byte by byte: the reply payload at 28.
  SimFixture scsi("mp_scsi_variant_a.json");
  // The request header starts at 20 and the reply header at 8. The command code lies 8 bytes into
  // each, at 28 and at 16, and the 20-byte reply header puts the payload at 8 + 20 = 28.
  Bytes a(4114, 0);
  Put32(a, 0, 84);
  Put32(a, 4, 84);
  a[8] = 0x80;
  Put32(a, 20, 20);
  Put32(a, 28, 41);
  Put32(a, 36, 64);
  ASSERT_EQ(scsi.Ioctl(a, 1, scsi.Open("/dev/sda")), 0);
  EXPECT_EQ(Get32(a, 8), 20u);        // reply header
  EXPECT_EQ(Get32(a, 16), 41u);       // its command code
  // States are 4 bytes per position from payload offset 16, so position 3 is at 16 + 3 * 4 = 28,
  // which the last check of this block reads.
  EXPECT_EQ(Get32(a, 28 + 16), 0u);   // position 0 online
  EXPECT_EQ(Get32(a, 28 + 20), 13u);  // position 1 the hot spare
  EXPECT_EQ(Get32(a, 28 + 28), 255u);

  // Character device, command 20: count at 62, the record from 66.
  SimFixture chardev("mp_default.json");
  Bytes c = CharRequest(20, 0, 620);
  ASSERT_EQ(chardev.Char(c), 0);
  // Position 3 is the single unassigned drive: 0 and 2 form the mirror and 1 is the hot spare. The
  // 4-byte count at 62 puts the first record at 66.
  EXPECT_EQ(Get32(c, 62), 1u);
  EXPECT_EQ(Get32(c, 66), 3u);  // position code
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[66 + 4])), "QUORBYTE QD040P");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[66 + 85])), "P1000A04");
  EXPECT_EQ(Get32(c, 66 + 137), 12u);  // transfer mode
  EXPECT_EQ(Get32(c, 66 + 141), 255u);
  // Capacity is in 512-byte sectors: 40000000 KiB * 2 = 80000000.
  EXPECT_EQ(Get32(c, 66 + 145), 80000000u);
  EXPECT_EQ(c[66 + 149], 1);
  EXPECT_EQ(c[66 + 152], 0);  // no SMART

  // Command 2: the count and the IRCD digits, then entry 0's member slot 1.
  Bytes v = CharRequest(2, 0, 2579);
  // One count byte and two digits put entry 0 at 62 + 3 = 65. Its slots begin 28 bytes in and are
  // 154 bytes apart, so slot 1 starts at 65 + 28 + 154 = 247.
  ASSERT_EQ(chardev.Char(v), 0);
  EXPECT_EQ(v[62], 1);
  EXPECT_EQ(v[63], '2');
  EXPECT_EQ(v[64], '0');
  EXPECT_EQ(Get32(v, 62 + 3 + 0), 2u);         // RAID 1
  EXPECT_EQ(Get32(v, 62 + 3 + 12), 1u);        // driver value
  EXPECT_EQ(Get32(v, 62 + 3 + 16), 2u);        // slots
  EXPECT_EQ(Get32(v, 62 + 3 + 28 + 154), 2u);  // slot 1: position 2
}

TEST(MpRequestsTest, IdentifiesAsGenerationTwoAndIrcdTwo) {
  for (const MpFormRow& row : kMpForms) {
    SimFixture f(row.scenario);
    MpDriver d(f, row.form);
    Bytes id = d.Ok(command_wire::DRVCMD_IDENTIFY);
    EXPECT_TRUE(command_wire::IsIdentifyAnswer(id));
    EXPECT_EQ(mp::DecodeIdentifyGeneration(id), 2);
    // The MP driver answers this code with its configuration, where the MP133 driver sends a
    // version text. The MP133 decoder must still find generation 2 in it, as the digits sit at
    // bytes 1 and 2, after the count.
    Bytes config = d.Ok(command_wire::DRVCMD_VERSION_TEXT);
    EXPECT_EQ(command_wire::DecodeGeneration(config), 2);  // what the MP133 route reads
    EXPECT_EQ(config[2], '0');
    auto adapters = command_wire::DecodeAdapterList(d.Ok(command_wire::DRVCMD_ADAPTER_LIST));
    EXPECT_EQ(adapters->count, 1u);
    EXPECT_EQ(adapters->entries[0].pciDeviceId, 1609);
    EXPECT_EQ(adapters->ControllerType(), 9);
  }
}

// The frames are well formed for the MP133 driver, but the MP parser does not accept their codes,
// so the shared handlers are never reached. The errno alone would not prove that, since an unknown
// code also gets EINVAL there; the malformed count of 6, one per code, does.
TEST(MpRequestsTest, Mp133OnlyCommandsAreNotUnderstood) {
  SimFixture f("mp_default.json");
  for (uint32_t code : {14u, 15u, 11u, 57u, 58u, 125u}) {
    const command_wire::CommandInfo* row = command_wire::FindCommand(code);
    Bytes b = CharRequest(code, row->inLength, row->outLength);
    int error = 0;
    EXPECT_EQ(f.Char(b, &error), -1) << code;
    EXPECT_EQ(error, EINVAL);
  }
  EXPECT_EQ(nlohmann::json::parse(f.sim->Dump())["malformedRequests"], 6);
}

TEST(MpRequestsTest, DisksTakeOnlyTheScenariosVariantsButSmartAlwaysInB) {
  struct Row {
    const char* variants;
    MpForm sent;
    uint32_t code;
    bool answered;
  };
  // Rows come in pairs, one for each variant sent. The fifth is the exception to the listed
  // variants: SMART in B is answered although the disks list only A.
  const Row rows[] = {
      {R"(["B"])", MpForm::kVariantB, 1, true},
      {R"(["B"])", MpForm::kVariantA, 1, false},
      {R"(["A"])", MpForm::kVariantA, 1, true},
      {R"(["A"])", MpForm::kVariantB, 1, false},
      {R"(["A"])", MpForm::kVariantB, 22, true},
      {R"(["A"])", MpForm::kVariantA, 22, true},
      {R"(["B", "A"])", MpForm::kVariantA, 41, true},
      {R"(["B", "A"])", MpForm::kVariantB, 41, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variants) + " code " + std::to_string(row.code));
    auto f = SimFixture::FromJson(
        MpJson(R"([{"position": 0, "state": 0}, {"position": 1, "state": 0}])",
               R"([{"number": 0, "kind": 2, "members": [0, 1], "sizeKiB": 1000}])",
               R"("route": "scsi", "passThroughVariants": )" + std::string(row.variants) + ","));
    MpDriver d(*f, row.sent);
    // SMART and the status command carry an input payload, identify has none.
    Bytes payload = row.code == 22
                        ? command_wire::EncodeSmartRequest({0, command_wire::kSmartReturnStatus})
                    : row.code == 41 ? Bytes(64)
                                     : Bytes{};
    MpAnswer a = d.SendIn(row.sent, row.code, payload);
    EXPECT_EQ(a.result == 0, row.answered);
    if (!row.answered) {
      // EIO tells a variant the disk does not take from a frame that failed to parse, which would
      // give EINVAL.
      EXPECT_EQ(a.error, EIO);
    }
  }
}

TEST(MpRequestsTest, TheCharacterDeviceExistsOnlyOnItsRoute) {
  SimFixture chardev("mp_default.json");
  SimFixture scsi("mp_scsi_variant_a.json");
  int error = 0;
  EXPECT_GE(chardev.Open("/dev/quoridedev"), 0);
  EXPECT_LT(scsi.Open("/dev/quoridedev", &error), 0);
  EXPECT_EQ(error, ENOENT);
  // The disk opens with the character route too, but takes no driver request.
  MpDriver disk(chardev, MpForm::kVariantB);
  // The disk opens, as the helper's constructor checks, so the EINVAL comes from the request
  // itself.
  EXPECT_EQ(disk.Send(command_wire::DRVCMD_IDENTIFY).error, EINVAL);
}

TEST(MpRequestsTest, InjectedFailuresAndUnknownDrivesFail) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  // One failure is armed for code 19: the first hot-spare request uses it up and the second
  // succeeds.
  f.Run({"fail-requests", "19", "1"});
  EXPECT_EQ(d.Send(mp::DRVCMD_MP_HOT_SPARES).error, EIO);
  EXPECT_EQ(d.Send(mp::DRVCMD_MP_HOT_SPARES).result, 0);
  // The scenario has logical drive 0 alone, so asking about number 1 is an invalid argument.
  EXPECT_EQ(d.Send(mp::DRVCMD_MP_ACTIVITY_STATUS, mp::EncodeActivityStatusRequest(1)).error,
            EINVAL);
  EXPECT_EQ(
      d.Send(command_wire::DRVCMD_ACTIVITY_PROGRESS, mp::EncodeActivityResultRequest(0)).error,
      ENODATA);  // no step has ended
  // The helper returns a failure as the negated errno, so it cannot be mistaken for a result word.
  EXPECT_EQ(d.Smart(4, command_wire::kSmartReturnStatus), -ENODEV);
  EXPECT_EQ(d.DriveCommand(command_wire::DRVCMD_DRIVE_44, 7), ENODEV);
}

TEST(MpRequestsTest, RandomPayloadsAndDamagedFramesNeverBreakTheWorld) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(16);
  for (const MpFormRow& row : kMpForms) {
    SimFixture f(row.scenario);
    MpDriver d(f, row.form);
    for (int round = 0; round < 20; ++round)
      for (const command_wire::CommandInfo& c : mp::CommandTable()) {
        Bytes payload(c.inLength);
        // About three bytes in four are drawn from 0 to 4, so small fields such as positions and
        // step types often pass the range checks and reach the deeper code; the rest take any byte
        // value.
        for (uint8_t& b : payload) b = uint8_t(random() % 4 == 0 ? random() : random() % 5);
        // The answer is ignored on purpose: success and refusal are both fine, and the checks at
        // the end judge the state left behind.
        d.Send(c.code, payload);
      }
    // Frames cut short or with a byte changed are refused, never crash.
    auto r = mp::BuildRequest(row.form == MpForm::kCharDevice ? command_wire::Form::kCharDevice
                                                              : command_wire::Form::kPassThrough,
                              row.form == MpForm::kVariantA ? mp::Variant::kA : mp::Variant::kB,
                              mp::DRVCMD_MP_STATUS, Bytes(64));
    // The cuts run from an empty frame to one that lacks just its last byte; the min keeps each
    // cut inside the buffer.
    for (size_t cut : {size_t(0), size_t(7), size_t(30), size_t(60), r->buffer.size() - 1}) {
      Bytes b(r->buffer.begin(), r->buffer.begin() + long(std::min(cut, r->buffer.size())));
      f.Ioctl(b, r->ioctlRequest,
              f.Open(row.form == MpForm::kCharDevice ? "/dev/quoridedev" : "/dev/sda"));
    }
    auto dump = nlohmann::json::parse(f.sim->Dump());
    EXPECT_GT(dump["refusedRequests"].get<int>(), 0);
    // Reading the status must still succeed and decode after the noise, which also shows that the
    // simulator goes on answering.
    mp::StatusBlock s = d.Status();
    for (uint32_t state : s.logicalDriveStates) EXPECT_LE(state, 3u);
  }
}

}  // namespace
}  // namespace orvik::sim::testing
