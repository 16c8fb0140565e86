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

TEST(Mp133PayloadSizesTest, CodecsMatchTheCommandTable) {
  struct Case {
    uint32_t code;
    command_wire::Access access;
    size_t request;  // encoded request payload size, or 0
    size_t reply;    // encoded reply payload size, or 0
  } cases[] = {
      {command_wire::DRVCMD_IDENTIFY, command_wire::Access::kOnly, 0,
       command_wire::EncodeIdentifyReply().size()},
      {command_wire::DRVCMD_VERSION_TEXT, command_wire::Access::kOnly, 0,
       command_wire::EncodeVersionTextReply("v3").size()},
      {command_wire::AR_SET_OPTIONS, command_wire::Access::kOnly,
       command_wire::EncodeDriverOptions({}).size(), 0},
      {command_wire::IOC_GET_ERROR_LOG, command_wire::Access::kOnly,
       command_wire::EncodeErrorLogRequest(0).size(),
       command_wire::EncodeErrorLogReply(0, {}).size()},
      {command_wire::DRVCMD_ACTIVITY_PROGRESS, command_wire::Access::kOnly,
       EncodeProgressRequest(0).size(), EncodeProgressReply({}).size()},
      {command_wire::DRVCMD_ACTIVITY_CONTROL, command_wire::Access::kOnly,
       EncodeActivityControl({}).size(), EncodeActivityControl({}).size()},
      {command_wire::DRVCMD_ADAPTER_STATUS, command_wire::Access::kOnly, 0,
       command_wire::EncodeAdapterStatus({}).size()},
      {command_wire::DRVCMD_DRIVE_TABLE, command_wire::Access::kOnly, 0,
       EncodeDriveTable({}).size()},
      {command_wire::DRVCMD_ADAPTER_LIST, command_wire::Access::kOnly, 0,
       command_wire::EncodeAdapterList({}).size()},
      {command_wire::DRVCMD_DRIVER_VERSION, command_wire::Access::kOnly, 0,
       command_wire::EncodeDriverVersion({}).size()},
      {command_wire::DRVCMD_SMART, command_wire::Access::kOnly,
       command_wire::EncodeSmartRequest({}).size(), command_wire::EncodeSmartRequest({}).size()},
      {command_wire::DRVCMD_FAIL_DRIVE, command_wire::Access::kOnly,
       command_wire::EncodeDrivePositionCommand(0).size(), 0},
      {command_wire::DRVCMD_DRIVE_44, command_wire::Access::kOnly,
       command_wire::EncodeDrivePositionCommand(0).size(), 0},
      {command_wire::DRVCMD_DRIVE_45, command_wire::Access::kOnly,
       command_wire::EncodeDrivePositionCommand(0).size(), 0},
      {command_wire::DRVCMD_MAKE_HOT_SPARE, command_wire::Access::kOnly,
       command_wire::EncodeDrivePositionCommand(0).size(), 0},
      {command_wire::DRVCMD_RESTORE_DRIVE, command_wire::Access::kOnly,
       command_wire::EncodeRestoreDriveCommand(0).size(), 0},
      {command_wire::DRVCMD_FEATURES, command_wire::Access::kOnly, 0,
       command_wire::EncodeControllerFeatures({}).size()},
      {command_wire::DRVCMD_SBBM_LOG, command_wire::Access::kOnly,
       command_wire::EncodeBadBlockLogRequest(0).size(),
       command_wire::EncodeBadBlockLogReply(0, {}).size()},
      {command_wire::DRVCMD_DRIVER_INFO, command_wire::Access::kOnly, 0,
       command_wire::EncodeDriverInfo({}).size()},
      {command_wire::DRVCMD_EVENT_STATUS, command_wire::Access::kOnly, 0,
       command_wire::EncodeEventLogStatus({}).size()},
      {command_wire::DRVCMD_EVENT_INFO, command_wire::Access::kOnly, 0,
       command_wire::EncodeEventLogInfo({}).size()},
      {command_wire::DRVCMD_EVENT_ENTRY, command_wire::Access::kOnly,
       command_wire::EncodeEventEntryRequest(0).size(),
       command_wire::EncodeEventEntryReply(0, {}).size()},
      {command_wire::DRVCMD_TIMED_START, command_wire::Access::kOnly,
       command_wire::EncodeDriveValueCommand(0).size(), 0},
      {command_wire::DRVCMD_TIMED_END, command_wire::Access::kOnly,
       command_wire::EncodeDriveValueCommand(0).size(), 0},
      {command_wire::DRVCMD_DRIVE_121, command_wire::Access::kOnly,
       command_wire::EncodeDriveValueCommand(0).size(), 0},
      {command_wire::DRVCMD_CONFIG_SECTOR, command_wire::Access::kRead,
       EncodeConfigSectorRequest({}).size(), EncodeConfigSectorReply({}).size()},
      {command_wire::DRVCMD_CONFIG_SECTOR, command_wire::Access::kWrite,
       EncodeConfigSectorRequest({command_wire::Access::kWrite, {}}).size(), 0},
      {command_wire::DRVCMD_SETTINGS_BLOCK, command_wire::Access::kRead,
       EncodeSettingsBlockRequest({}).size(), EncodeSettingsBlockReply({}).size()},
      {command_wire::DRVCMD_SETTINGS_BLOCK, command_wire::Access::kWrite,
       EncodeSettingsBlockRequest({command_wire::Access::kWrite, {}}).size(), 0},
  };
  for (const Case& c : cases) {
    const command_wire::CommandInfo* row = FindCommand(c.code, c.access);
    ASSERT_NE(row, nullptr) << c.code;
    SCOPED_TRACE(row->name);
    EXPECT_EQ(c.request, row->inLength);
    EXPECT_EQ(c.reply, row->outLength);
  }
}

}  // namespace
}  // namespace orvik::mp133
