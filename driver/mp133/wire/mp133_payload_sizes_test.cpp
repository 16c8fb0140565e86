// Each payload codec produces exactly the length the command table gives, so
// a codec and the transport cannot drift apart.
#include <gtest/gtest.h>

#include "driver/mp133/wire/mp133_activity.h"
#include "driver/mp133/wire/mp133_drive_table.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/wire/adapter_replies.h"
#include "driver/shared/wire/command_transport.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/drive_logs.h"
#include "driver/shared/wire/driver_identify.h"
#include "driver/shared/wire/driver_info_block.h"
#include "driver/shared/wire/driver_options.h"
#include "driver/shared/wire/event_log_commands.h"

namespace orvik::mp133 {
namespace {

// Encodes each payload with minimal arguments and compares its size with the lengths in the row
// that FindCommand returns. Only sizes matter here, so the contents need not make sense to a
// driver. The list is written by hand and not taken from CommandTable, so a new codec is checked
// only once a row for it is added.
TEST(Mp133PayloadSizesTest, CodecsMatchTheCommandTable) {
  struct Case {
    uint32_t code;
    // Part of the lookup key: the sector and settings commands have separate read and write rows
    // under one code, while the others use kOnly.
    Access access;
    // A zero is compared as well, so a command that gains a request payload in the table fails
    // here until its row is updated.
    size_t request;  // encoded request payload size, or 0
    // The write rows expect 0 although a read of the same command returns a full payload.
    size_t reply;    // encoded reply payload size, or 0
  } cases[] = {
      {DRVCMD_IDENTIFY, Access::kOnly, 0, EncodeIdentifyReply().size()},
      {DRVCMD_VERSION_TEXT, Access::kOnly, 0, EncodeVersionTextReply("v3").size()},
      {AR_SET_OPTIONS, Access::kOnly, EncodeDriverOptions({}).size(), 0},
      {IOC_GET_ERROR_LOG, Access::kOnly, EncodeErrorLogRequest(0).size(),
       EncodeErrorLogReply(0, {}).size()},
      {DRVCMD_ACTIVITY_PROGRESS, Access::kOnly, EncodeProgressRequest(0).size(),
       EncodeProgressReply({}).size()},
      {DRVCMD_ACTIVITY_CONTROL, Access::kOnly, EncodeActivityControl({}).size(),
       EncodeActivityControl({}).size()},
      {DRVCMD_ADAPTER_STATUS, Access::kOnly, 0, EncodeAdapterStatus({}).size()},
      {DRVCMD_DRIVE_TABLE, Access::kOnly, 0, EncodeDriveTable({}).size()},
      {DRVCMD_ADAPTER_LIST, Access::kOnly, 0, EncodeAdapterList({}).size()},
      {DRVCMD_DRIVER_VERSION, Access::kOnly, 0, EncodeDriverVersion({}).size()},
      {DRVCMD_SMART, Access::kOnly, EncodeSmartRequest({}).size(), EncodeSmartRequest({}).size()},
      {DRVCMD_FAIL_DRIVE, Access::kOnly, EncodeDrivePositionCommand(0).size(), 0},
      {DRVCMD_DRIVE_44, Access::kOnly, EncodeDrivePositionCommand(0).size(), 0},
      {DRVCMD_DRIVE_45, Access::kOnly, EncodeDrivePositionCommand(0).size(), 0},
      {DRVCMD_MAKE_HOT_SPARE, Access::kOnly, EncodeDrivePositionCommand(0).size(), 0},
      {DRVCMD_RESTORE_DRIVE, Access::kOnly, EncodeRestoreDriveCommand(0).size(), 0},
      {DRVCMD_FEATURES, Access::kOnly, 0, EncodeControllerFeatures({}).size()},
      {DRVCMD_SBBM_LOG, Access::kOnly, EncodeBadBlockLogRequest(0).size(),
       EncodeBadBlockLogReply(0, {}).size()},
      {DRVCMD_DRIVER_INFO, Access::kOnly, 0, EncodeDriverInfo({}).size()},
      {DRVCMD_EVENT_STATUS, Access::kOnly, 0, EncodeEventLogStatus({}).size()},
      {DRVCMD_EVENT_INFO, Access::kOnly, 0, EncodeEventLogInfo({}).size()},
      {DRVCMD_EVENT_ENTRY, Access::kOnly, EncodeEventEntryRequest(0).size(),
       EncodeEventEntryReply(0, {}).size()},
      {DRVCMD_TIMED_START, Access::kOnly, EncodeDriveValueCommand(0).size(), 0},
      {DRVCMD_TIMED_END, Access::kOnly, EncodeDriveValueCommand(0).size(), 0},
      {DRVCMD_DRIVE_121, Access::kOnly, EncodeDriveValueCommand(0).size(), 0},
      {DRVCMD_CONFIG_SECTOR, Access::kRead, EncodeConfigSectorRequest({}).size(),
       EncodeConfigSectorReply({}).size()},
      {DRVCMD_CONFIG_SECTOR, Access::kWrite, EncodeConfigSectorRequest({Access::kWrite, {}}).size(),
       0},
      {DRVCMD_SETTINGS_BLOCK, Access::kRead, EncodeSettingsBlockRequest({}).size(),
       EncodeSettingsBlockReply({}).size()},
      {DRVCMD_SETTINGS_BLOCK, Access::kWrite,
       EncodeSettingsBlockRequest({Access::kWrite, {}}).size(), 0},
  };
  for (const Case& c : cases) {
    const CommandInfo* row = FindCommand(c.code, c.access);
    // A missing row ends the whole test, because the lines below dereference it. The code is
    // printed here since the row's name cannot be used for the trace yet.
    ASSERT_NE(row, nullptr) << c.code;
    SCOPED_TRACE(row->name);
    // The table's lengths count the payload without the 20-byte command header, so a settings
    // block request is 1032 here. A mismatch does not stop the loop, and one run reports each row
    // that disagrees.
    EXPECT_EQ(c.request, row->inLength);
    EXPECT_EQ(c.reply, row->outLength);
  }
}

}  // namespace
}  // namespace orvik::mp133
