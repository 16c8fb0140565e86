#include "handlers/physical_drive_requests.h"

#include "database/display_names.h"
#include "database/drive_selection.h"
#include "handlers/controller_settings_fields.h"
#include "handlers/driver_ops.h"
#include "handlers/operation_calls.h"
#include "handlers/operation_rules.h"
#include "protocol/display_texts.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

// Index 1 is this group's window, since the array counts from 0 and the groups from 1.
constexpr CodeWindow kWindow = kHandlerGroupWindows[1];

void LogicalDriveOf(const Call& c, Message& r) {
  // A hot spare or a ready drive may belong to no logical drive, which is answered as a failure
  // and not as number 0.
  const LogicalDriveRecord* ld = c.drive->logicalDrive;
  if (!ld) return ReplyFailure(r);
  ReplyWord(r, ld->number);
}

// The size counts units of 1024 bytes: 80000000 / 1024 gives the text "78125 MB".
void SizeTextOf(const Call& c, Message& r) { ReplyText(r, SizeText(c.drive->size)); }

void MediaErrorCount(const Call& c, Message& r) { ReplyWord(r, c.drive->mediaErrorCount()); }

// The entry is handed out with bit 7 of its first byte cleared, in the
// stored log too.
void MediaError(const Call& c, Message& r) {
  PhysicalDriveRecord& d = *c.drive;
  const int32_t entry = c.p2;
  // The sign is tested before the casts, so a missing word, read as -1, is refused. The second
  // limit guards the log buffer when the stored count is larger than the log can hold: entry 37
  // covers bytes 498 to 510 of 512, entry 38 would start at 511 and run past the end.
  if (entry < 0 || uint32_t(entry) >= d.mediaErrorCount() ||
      uint32_t(entry) >= kMaxMediaErrorEntries)
    return ReplyInvalidParameter(r);
  uint8_t* bytes =
      d.errorLog.data() + kMediaErrorEntryOffset + kMediaErrorEntrySize * size_t(entry);
  bytes[0] &= 0x7F;
  SetBinaryReply(r, kReplySuccess, bytes, kMediaErrorEntrySize);
}

void Name(const Call& c, Message& r) { ReplyText(r, NumberedName("Drive", long(c.drive->number))); }

void PositionText(const Call& c, Message& r) {
  ReplyText(r, PhysicalDriveDisplayName(c.db(), *c.drive));
}

void Count(const Call& c, Message& r) { ReplyWord(r, uint32_t(c.db().physicalDriveList.size())); }

void StateText(const Call& c, Message& r) { ReplyText(r, DriveStateText(c.drive->state)); }

// A drive without the text answers status 0 without data.
void IdentificationText(const std::string& text, Message& r) {
  if (text.empty()) return ReplyStatus(r, true);
  ReplyText(r, text);
}
void Text1(const Call& c, Message& r) { IdentificationText(c.drive->text1, r); }
void Text2(const Call& c, Message& r) { IdentificationText(c.drive->text2, r); }
void Text3(const Call& c, Message& r) { IdentificationText(c.drive->text3, r); }

void SmartText(const Call& c, Message& r) { ReplyText(r, SmartStateText(c.drive->smartState)); }

void TransferText(const Call& c, Message& r) {
  ReplyText(r, TransferModeText(c.drive->transferMode));
}

// Here the parameter is a position in the drive list, resolved by the kDriveAt lookup, and the
// answer is the number that the other requests expect.
void NumberAtPosition(const Call& c, Message& r) { ReplyWord(r, c.drive->number); }

void TransferMode(const Call& c, Message& r) { ReplyWord(r, c.drive->transferMode); }

void Size(const Call& c, Message& r) { ReplyWord(r, c.drive->size); }

void ControllerOf(const Call& c, Message& r) {
  // The controller link may be null, so it is tested before the number is read.
  if (!c.drive->controller) return ReplyFailure(r);
  ReplyWord(r, c.drive->controller->number);
}

void Address(const Call& c, Message& r) { ReplyWord(r, DriveAddress(c.db(), *c.drive)); }

void Fail(const Call& c, Message& r) {
  if (!CanFailDrive(c.db(), *c.drive)) return ReplyFailure(r);
  ReplyStatus(r, c.facade().FailDrive(*c.drive).ok());
}

// Whatever the driver answers.
void Command45(const Call& c, Message& r) {
  c.facade().SendDriveCommand45(*c.drive);
  ReplyStatus(r, true);
}

void HotSpare(const Call& c, Message& r) {
  if (!CanMakeHotSpare(*c.drive)) return ReplyFailure(r);
  ReplyStatus(r, c.facade().MakeHotSpare(*c.drive).ok());
}

void Restore(const Call& c, Message& r) {
  if (!CanRestoreDrive(c.db(), *c.drive)) return ReplyFailure(r);
  ReplyStatus(r, c.facade().RestoreFailedDrive(*c.drive).ok());
}

void AllowedOperations(const Call& c, Message& r) {
  ReplyByte(r, DriveAllowedOperations(c.db(), *c.drive));
}

void StartRebuild(const Call& c, Message& r) {
  PhysicalDriveRecord* d = c.drive;
  if (!CanRebuildDrive(c.db(), *d)) return ReplyFailure(r);
  // The result is left unused because the records decide. For a hot spare the logical drive link
  // may come into being only through this call, so it is read afterwards and not before.
  c.facade().StartDriveRebuild(*d);
  // A hot spare's rebuild refreshes the database: look at the drive only
  // if it is still there.
  const bool running = StillListed(c.db(), d) && d->logicalDrive &&
                       StillListed(c.db(), d->logicalDrive) && d->logicalDrive->rebuildRunning != 0;
  ReplyStatus(r, running);
}

void StopRebuild(const Call& c, Message& r) {
  if (!CanStopDriveRebuild(c.db(), *c.drive)) return ReplyFailure(r);
  // The rule has already ensured that the logical drive link is set. What stops is the rebuild of
  // the whole logical drive, and success means its rebuildRunning flag is clear afterwards.
  ReplyStatus(r, StopRebuildConfirmed(c.ctx, *c.drive->logicalDrive));
}

void Command44(const Call& c, Message& r) {
  c.facade().SendDriveCommand44(*c.drive);
  ReplyStatus(r, true);
}

void Span(const Call& c, Message& r) {
  // Drives outside a span, such as a hot spare, fail here. The IRCD version is checked earlier,
  // through the extra entry in the table row.
  if (!c.drive->span) return ReplyFailure(r);
  ReplyWord(r, c.drive->span->number);
}

void SpanPosition(const Call& c, Message& r) {
  if (!c.drive->span) return ReplyFailure(r);
  ReplyWord(r, c.drive->spanPosition);
}

void State(const Call& c, Message& r) { ReplyWord(r, c.drive->state); }

// The drive's record in the settings block, whichever controller the drive
// is on.
RowHandler GetDriveSetting(SettingsField field) {
  return [field](const Call& c, Message& r) {
    std::optional<SettingsField> f = DriveSettingsField(DrivePositionCode(*c.drive), field);
    ControllerSettings block{};
    if (!f || !c.facade().ReadControllerSettings(&block).ok()) return ReplyFailure(r);
    ReplyWord(r, GetSettingsField(block, *f));
  };
}

// A missing parameter word 2 reads as -1: every bit set.
RowHandler SetDriveSetting(SettingsField field) {
  return [field](const Call& c, Message& r) {
    std::optional<SettingsField> f = DriveSettingsField(DrivePositionCode(*c.drive), field);
    ControllerSettings block{};
    if (!f || !c.facade().ReadControllerSettings(&block).ok()) return ReplyFailure(r);
    SetSettingsField(block, *f, uint32_t(c.p2));
    ReplyStatus(r, c.facade().WriteControllerSettings(block).ok());
  };
}

void TimedCommand(const Call& c, Message& r) {
  ReplyStatus(r, c.facade().StartTimedDriveCommand(uint32_t(c.p1)).ok());
}

void Command121(const Call& c, Message& r) {
  ReplyStatus(r, c.facade().SendDriveCommand121(uint32_t(c.p1)).ok());
}

void AddressText(const Call& c, Message& r) {
  // The text depends on the bus type and the position number alone, so positions without a drive
  // are answered too.
  ReplyText(r, DriveAddressText(c.db().FirstBusType(), c.p1));
}

void SmartState(const Call& c, Message& r) { ReplyWord(r, c.drive->smartState); }

// Switches SMART on every drive; the named drive only has to exist.
void SmartEnabled(const Call& c, Message& r) {
  // Any nonzero word switches SMART on, and so does a missing one, which reads as -1.
  ReplyStatus(r, c.facade().SetSmartEnabled(c.p2 != 0));
}

void BadBlockCount(const Call& c, Message& r) {
  // Support is tested before the count is read, so an unsupported log is told apart from a count
  // of 0.
  if (!BadBlockLogsSupported(c.facade())) return ReplyFailure(r);
  ReplyWord(r, uint32_t(c.drive->sbbmErrorCount));
}

std::vector<RequestRow> Rows() {
  using L = Lookup;
  // A row's lookup must match what its handler reads: kDrive and kDriveAt supply the drive,
  // kParameter1 only demands the first word, and kNone demands nothing. The setting rows call a
  // factory, so one function serves several fields.
  return {
      {RESERVED_301, L::kNone, AlwaysNotReady},
      {GET_DRIVE_LOGICAL_DRIVE, L::kDrive, LogicalDriveOf},
      {GET_DRIVE_SIZE_TEXT, L::kDrive, SizeTextOf},
      {GET_DRIVE_MEDIA_ERROR_COUNT, L::kDrive, MediaErrorCount},
      {GET_DRIVE_MEDIA_ERROR, L::kDrive, MediaError},
      {GET_DRIVE_NAME, L::kDrive, Name},
      {GET_DRIVE_POSITION_TEXT, L::kDrive, PositionText},
      {GET_DRIVE_COUNT, L::kNone, Count},
      {GET_DRIVE_STATE_TEXT, L::kDrive, StateText},
      {GET_DRIVE_TEXT1, L::kDrive, Text1},
      {GET_DRIVE_TEXT2, L::kDrive, Text2},
      {GET_DRIVE_TEXT3, L::kDrive, Text3},
      {GET_DRIVE_SMART_TEXT, L::kDrive, SmartText},
      {GET_DRIVE_TRANSFER_MODE_TEXT, L::kDrive, TransferText},
      {GET_DRIVE_NUMBER, L::kDriveAt, NumberAtPosition},
      {RESERVED_317, L::kNone, AlwaysNotReady},
      {GET_DRIVE_TRANSFER_MODE, L::kDrive, TransferMode},
      {GET_DRIVE_SIZE, L::kDrive, Size},
      {GET_DRIVE_CONTROLLER, L::kDrive, ControllerOf},
      {GET_DRIVE_ADDRESS, L::kDrive, Address},
      {FAIL_DRIVE, L::kDrive, Fail},
      {SEND_DRIVE_COMMAND_45, L::kDrive, Command45},
      {MAKE_HOT_SPARE, L::kDrive, HotSpare},
      {RESTORE_FAILED_DRIVE, L::kDrive, Restore},
      {GET_DRIVE_ALLOWED_OPERATIONS, L::kDrive, AllowedOperations},
      {START_DRIVE_REBUILD, L::kDrive, StartRebuild},
      {STOP_DRIVE_REBUILD, L::kDrive, StopRebuild},
      {SEND_DRIVE_COMMAND_44, L::kDrive, Command44},
      {GET_DRIVE_SPAN, L::kDrive, Span, Check::kIrcd3First},
      {GET_DRIVE_SPAN_POSITION, L::kDrive, SpanPosition, Check::kIrcd3First},
      {SET_DRIVE_SETTING_7, L::kDrive, SetDriveSetting(kDriveSettingByte7)},
      {GET_DRIVE_SETTING_4_BIT0, L::kDrive, GetDriveSetting(kDriveSettingByte4Bit0)},
      {SET_DRIVE_SETTING_4_BIT0, L::kDrive, SetDriveSetting(kDriveSettingByte4Bit0)},
      {GET_DRIVE_SETTING_4_BIT1, L::kDrive, GetDriveSetting(kDriveSettingByte4Bit1)},
      {SET_DRIVE_SETTING_4_BIT1, L::kDrive, SetDriveSetting(kDriveSettingByte4Bit1)},
      {GET_DRIVE_STATE, L::kDrive, State},
      {GET_DRIVE_SETTING_7, L::kDrive, GetDriveSetting(kDriveSettingByte7)},
      {START_TIMED_DRIVE_COMMAND, L::kParameter1, TimedCommand},
      {SEND_DRIVE_COMMAND_121, L::kParameter1, Command121},
      {GET_POSITION_TEXT, L::kParameter1, AddressText},
      {GET_DRIVE_SMART_STATE, L::kDrive, SmartState},
      {SET_SMART_ENABLED, L::kDrive, SmartEnabled},
      {GET_DRIVE_BAD_BLOCK_COUNT, L::kDrive, BadBlockCount},
  };
}

}  // namespace

PhysicalDriveRequests::PhysicalDriveRequests(HandlerContext& ctx)
    : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
