#include "driver/shared/controller_event_log.h"

#include <optional>

#include "driver/shared/wire/command_transport.h"

namespace orvik {

DriverResult ControllerEventLog::ReadEventLogStatus(bool force, ControllerRecord* controller) {
  if (!controller) controller = db_.controllerList.head();
  if (!controller) return DriverResult::Failed();
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, mp133::DRVCMD_EVENT_STATUS, {}, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<mp133::EventLogStatus> status = mp133::DecodeEventLogStatus(reply.payload);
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
  return DriverResult::FromStatus(channel_.Send(__LINE__, mp133::DRVCMD_EVENT_CLEAR, {}, nullptr));
}

DriverResult ControllerEventLog::ResetEventLog() {
  return DriverResult::FromStatus(channel_.Send(__LINE__, mp133::DRVCMD_EVENT_RESET, {}, nullptr));
}

DriverResult ControllerEventLog::GetEventLogInfo(mp133::EventLogInfo* info) {
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, mp133::DRVCMD_EVENT_INFO, {}, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<mp133::EventLogInfo> decoded = mp133::DecodeEventLogInfo(reply.payload);
  if (!decoded) return DriverResult::Failed();
  if (info) *info = *decoded;
  return DriverResult::Ok();
}

DriverResult ControllerEventLog::ReadEventLogEntry(uint32_t index, mp133::EventEntry* entry) {
  Bytes request = mp133::EncodeEventEntryRequest(index);
  CommandReply reply;
  if (int r = channel_.Send(__LINE__, mp133::DRVCMD_EVENT_ENTRY, request, &reply); r != 0)
    return DriverResult::FromStatus(r);
  std::optional<mp133::EventEntry> decoded = mp133::DecodeEventEntryReply(reply.payload);
  if (!decoded) return DriverResult::Failed();
  if (entry) *entry = *decoded;
  return DriverResult::Ok();
}

}  // namespace orvik
