#include "driver/shared/controller_event_log.h"

#include <optional>

#include "driver/shared/wire/command_transport.h"

namespace orvik {

DriverResult ControllerEventLog::ReadEventLogStatus(bool force, ControllerRecord* controller) {
  if (!controller) controller = db_.controllerList.head();
  if (!controller) return DriverResult::Failed();
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_EVENT_STATUS, {}, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<command_wire::EventLogStatus> status =
      command_wire::DecodeEventLogStatus(reply.payload);
  if (!status) return DriverResult::Failed();

  controller->eventLogStatus = status->controllerStatus;
  size_t index = 0;
  for (ChannelRecord& channel : controller->channels) {
    if (index >= status->channelStatus.size()) {
      log_.LogMessage(module_, __LINE__, SEVERITY_ERROR, "Internal error");
      break;
    }
    channel.eventLogStatus = status->channelStatus[index++];
  }
  if ((force || status->newEvents != 0) && startCollection_) startCollection_();
  return DriverResult::Ok();
}

DriverResult ControllerEventLog::ClearEventLog() {
  return DriverResult::FromStatus(
      channel_.Send(__LINE__, command_wire::DRVCMD_EVENT_CLEAR, {}, nullptr));
}

DriverResult ControllerEventLog::ResetEventLog() {
  return DriverResult::FromStatus(
      channel_.Send(__LINE__, command_wire::DRVCMD_EVENT_RESET, {}, nullptr));
}

DriverResult ControllerEventLog::GetEventLogInfo(command_wire::EventLogInfo* info) {
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_EVENT_INFO, {}, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<command_wire::EventLogInfo> decoded =
      command_wire::DecodeEventLogInfo(reply.payload);
  if (!decoded) return DriverResult::Failed();
  if (info) *info = *decoded;
  return DriverResult::Ok();
}

DriverResult ControllerEventLog::ReadEventLogEntry(uint32_t index,
                                                   command_wire::EventEntry* entry) {
  Bytes request = command_wire::EncodeEventEntryRequest(index);
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_EVENT_ENTRY, request, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<command_wire::EventEntry> decoded =
      command_wire::DecodeEventEntryReply(reply.payload);
  if (!decoded) return DriverResult::Failed();
  if (entry) *entry = *decoded;
  return DriverResult::Ok();
}

}  // namespace orvik
