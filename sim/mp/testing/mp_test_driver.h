// Test helper: the MP driver's requests against an in-process simulator in
// one of its three request forms, built and decoded with the shared layouts
// (golden-tested on their own).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/mp/wire/mp_transport.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/drive_logs.h"
#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {

enum class MpForm { kCharDevice, kVariantA, kVariantB };

struct MpAnswer {
  int result = 0;
  int error = 0;
  Bytes payload;
  uint32_t resultWord = 0;
};

class MpDriver {
 public:
  // Opens "/dev/quoridedev" for the character-device form, else `disk`.
  MpDriver(SimFixture& f, MpForm form, const std::string& disk = "/dev/sda") : f_(f), form_(form) {
    handle_ = f_.Open(form == MpForm::kCharDevice ? "/dev/quoridedev" : disk);
    EXPECT_GE(handle_, 0);
  }

  MpAnswer Send(uint32_t code, const Bytes& payload = {}) { return SendIn(form_, code, payload); }
  MpAnswer SendIn(MpForm form, uint32_t code, const Bytes& payload = {}) {
    auto r = mp::BuildRequest(form == MpForm::kCharDevice ? command_wire::Form::kCharDevice
                                                          : command_wire::Form::kPassThrough,
                              form == MpForm::kVariantA ? mp::Variant::kA : mp::Variant::kB, code,
                              payload);
    EXPECT_TRUE(r) << code;
    if (!r) return {-1, EINVAL, {}, 0};
    MpAnswer a;
    a.result = f_.Ioctl(r->buffer, r->ioctlRequest, handle_, &a.error);
    a.payload.assign(r->ReplyPayload().begin(), r->ReplyPayload().end());
    a.resultWord = r->ReplyResult();
    return a;
  }
  // A command that must succeed; its reply payload.
  Bytes Ok(uint32_t code, const Bytes& payload = {}) {
    MpAnswer a = Send(code, payload);
    EXPECT_EQ(a.result, 0) << "command " << code << " errno " << a.error;
    return a.payload;
  }
  // A 4-byte drive command: 0 or the errno.
  int DriveCommand(uint32_t code, uint32_t position) {
    MpAnswer a = Send(code, command_wire::EncodeDrivePositionCommand(position));
    return a.result == 0 ? 0 : a.error;
  }
  // SMART of drive `number`: the result word, or -errno.
  int64_t Smart(uint32_t number, uint32_t feature) {
    MpAnswer a =
        SendIn(form_ == MpForm::kCharDevice ? form_ : MpForm::kVariantB, command_wire::DRVCMD_SMART,
               command_wire::EncodeSmartRequest({number, feature}));
    return a.result == 0 ? int64_t(a.resultWord) : -int64_t(a.error);
  }

  mp::Configuration Configuration() {
    return *mp::DecodeConfiguration(Ok(command_wire::DRVCMD_VERSION_TEXT));
  }
  mp::DriveList HotSpares() { return *mp::DecodeDriveList(Ok(mp::DRVCMD_MP_HOT_SPARES)); }
  mp::DriveList Unassigned() { return *mp::DecodeDriveList(Ok(mp::DRVCMD_MP_UNASSIGNED_DRIVES)); }
  mp::StatusBlock Status() { return *mp::DecodeStatusBlock(Ok(mp::DRVCMD_MP_STATUS, Bytes(64))); }

 private:
  SimFixture& f_;
  MpForm form_;
  int handle_ = -1;
};

// An MP scenario with one controller: `drives` and `logicalDrives` as JSON
// array texts, `top` extra top-level keys (ending in a comma).
inline std::string MpJson(const std::string& drives, const std::string& logicalDrives,
                          const std::string& top = "") {
  return R"({"generation": "mp", )" + top +
         R"( "controllers": [{"pciDeviceId": 1609, "pci": [0, 9, 0], "drives": )" + drives +
         R"(, "logicalDrives": )" + logicalDrives + "}]}";
}

}  // namespace orvik::sim::testing
