#include "handlers/controller_requests.h"

#include <cstdio>
#include <vector>

#include "handlers/controller_settings_fields.h"
#include "handlers/driver_ops.h"
#include "handlers/pci_identity.h"
#include "protocol/display_texts.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"
#include "protocol/reply_blocks.h"

namespace orvik {
namespace {

// Index 2 is the window of group 3: the array counts from 0, the groups from 1.
constexpr CodeWindow kWindow = kHandlerGroupWindows[2];

std::string Decimal(long value) { return std::to_string(value); }

// Hexadecimal, unlike adapter values 2 and 3, which go out as decimal text: 0xBEEF01 is answered
// as "0xBEEF01".
void AdapterValue1Text(const Call& c, Message& r) {
  ReplyText(r, HexText(c.controller->adapterValue1));
}

void PciBusText(const Call& c, Message& r) {
  ReplyText(r, Decimal(long(c.controller->pciBusNumber)));
}

void ChannelValue1Text(const Call& c, Message& r) { ReplyText(r, HexText(c.channel->value1)); }

void ChannelValue2Text(const Call& c, Message& r) { ReplyText(r, HexText(c.channel->value2)); }

void ChannelCount(const Call& c, Message& r) {
  ReplyWord(r, uint32_t(c.controller->channels.size()));
}

// The number comes from parameter word 1 and not from the record, so word 1 = 1 gives
// "Controller#1". The row still asks for the controller lookup, which turns away numbers that have
// no controller.
void Name(const Call& c, Message& r) { ReplyText(r, NumberedName("Controller", long(c.p1))); }

// Its row does no lookup, so only the database may be used here, not c.controller.
void Count(const Call& c, Message& r) { ReplyWord(r, uint32_t(c.db().controllerList.size())); }

// Serves two function codes, so a change here alters both replies.
void PciDeviceText(const Call& c, Message& r) {
  ReplyText(r, Decimal(c.controller->pciDeviceNumber));
}

void DriverVersion(const Call& c, Message& r) {
  ReplyText(r, DriverVersionText(c.db().driverVersion));
}

void AdapterValue2Text(const Call& c, Message& r) {
  ReplyText(r, Decimal(c.controller->adapterValue2));
}

// The device id alone does not settle the text: 0x24DF gives one name with subsystem vendor 0x8086
// and another with 0x1000.
void TypeText(const Call& c, Message& r) {
  const ControllerRecord& k = *c.controller;
  ReplyText(r, ControllerTypeText(k.pciDeviceId, k.pciSubsystemVendorId));
}

void IrcdVersion(const Call& c, Message& r) { ReplyText(r, IrcdVersionText(c.db().ircdVersion)); }

void VersionText(const Call& c, Message& r) { ReplyText(r, ControllerVersionText(*c.controller)); }

// The binary twin of VersionText: a record shown as "1.2.00000345" is sent as the eight bytes 01
// 00 02 00 59 01 00 00, low byte first (345 is 0x159).
void Version(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess, EncodeControllerVersion(*c.controller));
}

void PciFunctionText(const Call& c, Message& r) {
  ReplyText(r, Decimal(c.controller->pciFunctionNumber));
}

void AdapterValue3Text(const Call& c, Message& r) {
  ReplyText(r, Decimal(c.controller->adapterValue3));
}

// A field of the settings block as a 4-byte value. `invalidOnFailure`: the
// fast-initialization getter answers every failure as an invalid parameter.
RowHandler GetSetting(SettingsField field, bool invalidOnFailure = false) {
  // Captured by value, because the returned handler lives on in the table long after these
  // parameters are gone.
  return [field, invalidOnFailure](const Call& c, Message& r) {
    // Comes back empty for a controller without a settings block as well as for a failed read; the
    // client can't tell the two apart.
    std::optional<ControllerSettings> block = ReadSettingsOfController(c.facade(), *c.controller);
    if (!block) return invalidOnFailure ? ReplyInvalidParameter(r) : ReplyFailure(r);
    ReplyWord(r, GetSettingsField(*block, field));
  };
}

// Replaces the field by the low bits of parameter word 2 (-1 when missing:
// all ones) and writes the block back; nothing is written when the read
// fails. `sync`: the settings record then takes its copy of the block.
RowHandler SetSetting(SettingsField field, bool sync = false) {
  return [field, sync](const Call& c, Message& r) {
    std::optional<ControllerSettings> block = ReadSettingsOfController(c.facade(), *c.controller);
    if (!block) return ReplyFailure(r);
    SetSettingsField(*block, field, uint32_t(c.p2));
    if (!c.facade().WriteControllerSettings(*block).ok()) return ReplyFailure(r);
    if (sync) c.ctx.settings.SyncSettingsWithController();
    ReplyStatus(r, true);
  };
}

// Parameter word 2 must name a logical drive, before the driver is asked.
void SetSettingLogicalDrive(const Call& c, Message& r) {
  // A missing word arrives as -1. The plain setters store that as all ones, but here it names no
  // drive and is refused.
  if (c.p2 == -1 || !c.db().FindLogicalDrive(uint32_t(c.p2))) return ReplyInvalidParameter(r);
  // The shared setter does the read, change and write; it is built and run on the spot because the
  // check above needs the request first.
  SetSetting(kSettingLogicalDrive)(c, r);
}

void PciDeviceId(const Call& c, Message& r) { ReplyWord(r, c.controller->pciDeviceId); }

// Two parameter words of 4 bytes each come before the command's own bytes.
constexpr size_t kCommandDataOffset = 8;

// Parameter word 2 is the length of the bytes after the two words; the
// reply is the buffer as the command left it.
void DriverCommand(const Call& c, Message& r) {
  const int32_t length = c.p2;
  const size_t available = c.request.payload().size();
  if (length < 0 || available < kCommandDataOffset ||
      size_t(length) > available - kCommandDataOffset)
    return ReplyInvalidParameter(r);
  std::vector<uint8_t> buffer(c.request.payload().begin() + kCommandDataOffset,
                              c.request.payload().begin() + kCommandDataOffset + length);
  if (!c.facade().SendDriverCommand(uint32_t(c.p1), buffer).ok()) return ReplyFailure(r);
  SetBinaryReply(r, kReplySuccess, buffer.data(), buffer.size());
}

void PciDevice(const Call& c, Message& r) { ReplyWord(r, c.controller->pciDeviceNumber); }

void AdapterValue3(const Call& c, Message& r) { ReplyWord(r, c.controller->adapterValue3); }

void SpeedText(const Call& c, Message& r) {
  ReplyText(r, ControllerSpeedText(c.controller->pciDeviceId));
}

// An unknown device id has speed -1, which the cast turns into 0xFFFFFFFF on the wire.
void Speed(const Call& c, Message& r) {
  ReplyWord(r, uint32_t(ControllerSpeed(c.controller->pciDeviceId)));
}

void BusText(const Call& c, Message& r) { ReplyText(r, BusTypeText(c.controller->busType)); }

void BadBlockSupport(const Call& c, Message& r) {
  ReplyWord(r, BadBlockLogsSupported(c.facade()) ? 1 : 0);
}

// Without support the answer is a failure and not a version of zero, so clients can tell the two
// apart.
void BadBlockVersion(const Call& c, Message& r) {
  if (!BadBlockLogsSupported(c.facade())) return ReplyFailure(r);
  char text[16];
  // At least two digits, so 3 becomes "03" and 12 stays "12"; 16 bytes are enough for any int.
  std::snprintf(text, sizeof text, "%02d", int(c.db().controllerFeatures.badBlockVersion));
  ReplyText(r, text);
}

void SubsystemId(const Call& c, Message& r) { ReplyWord(r, c.controller->pciSubsystemId); }

void SubsystemVendorId(const Call& c, Message& r) {
  ReplyWord(r, c.controller->pciSubsystemVendorId);
}

void ChannelValue3(const Call& c, Message& r) { ReplyWord(r, c.channel->value3); }

std::vector<RequestRow> Rows() {
  using L = Lookup;
  // Rows with this check refuse an ircd older than version 3, and do so before the controller is
  // looked up.
  constexpr Check V3 = Check::kIrcd3First;
  // GetSetting and SetSetting run here, while the table is built, and each result carries its own
  // field. The extra `true` differs in meaning: in a getter row it turns failures into invalid
  // parameter, in a setter row it syncs the settings record after the write.
  return {
      {GET_ADAPTER_VALUE1_TEXT, L::kController, AdapterValue1Text},
      {GET_CONTROLLER_PCI_BUS_TEXT, L::kController, PciBusText},
      {GET_CHANNEL_VALUE1_TEXT, L::kChannel, ChannelValue1Text},
      {GET_CHANNEL_VALUE2_TEXT, L::kChannel, ChannelValue2Text},
      {GET_CHANNEL_COUNT, L::kController, ChannelCount},
      {GET_CONTROLLER_NAME, L::kController, Name},
      {GET_CONTROLLER_COUNT, L::kNone, Count},
      {GET_CONTROLLER_PCI_DEVICE_TEXT, L::kController, PciDeviceText},
      {GET_DRIVER_VERSION_TEXT, L::kNone, DriverVersion},
      {GET_ADAPTER_VALUE2_TEXT, L::kController, AdapterValue2Text},
      {GET_CONTROLLER_TYPE_TEXT, L::kController, TypeText},
      {GET_IRCD_VERSION_TEXT, L::kNone, IrcdVersion},
      {GET_CONTROLLER_VERSION_TEXT, L::kController, VersionText},
      {GET_CONTROLLER_VERSION, L::kController, Version},
      {GET_CONTROLLER_PCI_FUNCTION_TEXT, L::kController, PciFunctionText, V3},
      {GET_ADAPTER_VALUE3_TEXT, L::kController, AdapterValue3Text, V3},
      {GET_CONTROLLER_PCI_DEVICE_TEXT2, L::kController, PciDeviceText},
      {GET_SETTING_2_BIT0, L::kController, GetSetting(kSettingByte2Bit0)},
      {SET_SETTING_2_BIT0, L::kController, SetSetting(kSettingByte2Bit0)},
      {GET_SETTING_1, L::kController, GetSetting(kSettingByte1)},
      {SET_SETTING_1, L::kController, SetSetting(kSettingByte1, true)},
      {GET_SETTING_2_BIT7, L::kController, GetSetting(kSettingByte2Bit7)},
      {SET_SETTING_2_BIT7, L::kController, SetSetting(kSettingByte2Bit7)},
      {GET_SETTING_3_BITS1_2, L::kController, GetSetting(kSettingByte3Bits1To2)},
      {SET_SETTING_3_BITS1_2, L::kController, SetSetting(kSettingByte3Bits1To2)},
      {GET_SETTING_3_BITS3_4, L::kController, GetSetting(kSettingByte3Bits3To4)},
      {SET_SETTING_3_BITS3_4, L::kController, SetSetting(kSettingByte3Bits3To4)},
      {GET_FAST_INIT_SETTING, L::kController, GetSetting(kSettingFastInit, true)},
      {SET_FAST_INIT_SETTING, L::kController, SetSetting(kSettingFastInit)},
      {GET_CORRECT_MISMATCHES_SETTING, L::kController, GetSetting(kSettingCorrectMismatches)},
      {SET_CORRECT_MISMATCHES_SETTING, L::kController, SetSetting(kSettingCorrectMismatches, true)},
      {GET_SETTING_5_BIT0, L::kController, GetSetting(kSettingByte5Bit0)},
      {SET_SETTING_5_BIT0, L::kController, SetSetting(kSettingByte5Bit0)},
      {GET_SETTING_LOGICAL_DRIVE, L::kController, GetSetting(kSettingLogicalDrive)},
      {SET_SETTING_LOGICAL_DRIVE, L::kController, SetSettingLogicalDrive},
      {GET_CONTROLLER_PCI_DEVICE_ID, L::kController, PciDeviceId},
      {SEND_DRIVER_COMMAND, L::kParameter1, DriverCommand},
      {GET_CONTROLLER_PCI_DEVICE, L::kController, PciDevice},
      {GET_ADAPTER_VALUE3, L::kController, AdapterValue3, V3},
      {GET_CONTROLLER_SPEED_TEXT, L::kController, SpeedText},
      {GET_CONTROLLER_SPEED, L::kController, Speed},
      {GET_CONTROLLER_BUS_TYPE_TEXT, L::kController, BusText},
      {GET_BAD_BLOCK_SUPPORT, L::kNone, BadBlockSupport},
      {GET_BAD_BLOCK_VERSION_TEXT, L::kNone, BadBlockVersion},
      {GET_CONTROLLER_SUBSYSTEM_ID, L::kController, SubsystemId},
      {GET_CONTROLLER_SUBSYSTEM_VENDOR_ID, L::kController, SubsystemVendorId},
      {GET_CHANNEL_VALUE3, L::kChannel, ChannelValue3},
      {GET_SETTING_3_BIT7, L::kController, GetSetting(kSettingByte3Bit7)},
      {SET_SETTING_3_BIT7, L::kController, SetSetting(kSettingByte3Bit7, true)},
      {GET_SETTING_2_BITS5_6, L::kController, GetSetting(kSettingByte2Bits5To6)},
  };
}

}  // namespace

ControllerRequests::ControllerRequests(HandlerContext& ctx) : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
