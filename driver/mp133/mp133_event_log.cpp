/*
 * Sends the controller's event-log commands over the command channel and decodes their replies.
 * The status read also copies the status words into the database and may start the collection,
 * which then reads the log through the info and entry methods. Each method returns 0, or -1 for a
 * failed command or a reply that does not decode.
 */
#include "driver/mp133/mp133_event_log.h"

#include <optional>

#include "driver/shared/wire/command_transport.h"

namespace orvik {

namespace {
constexpr const char* kModule = "DriverAccessMP133Linux";
}

int Mp133EventLog::ReadEventLogStatus(bool force, ControllerRecord* controller) {
  if (!controller) controller = db_.controllerList.head();
  if (!controller) return -1;
  CommandReply reply;
  if (channel_.Send(__LINE__, mp133::DRVCMD_EVENT_STATUS, {}, &reply) != 0) return -1;
  std::optional<mp133::EventLogStatus> status = mp133::DecodeEventLogStatus(reply.payload);
  if (!status) return -1;

  controller->eventLogStatus = status->controllerStatus;
  size_t index = 0;
  for (ChannelRecord& channel : controller->channels) {
    // Channels beyond the status words in the reply keep their old value; the mismatch is logged,
    // but the read still succeeds and may start the collection.
    if (index >= status->channelStatus.size()) {
      log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR, "Internal error");
      break;
    }
    channel.eventLogStatus = status->channelStatus[index++];
  }
  // The callback is tested first because calling an empty std::function throws.
  if ((force || status->newEvents != 0) && startCollection_) startCollection_();
  return 0;
}

int Mp133EventLog::ClearEventLog() {
  return channel_.Send(__LINE__, mp133::DRVCMD_EVENT_CLEAR, {}, nullptr) == 0 ? 0 : -1;
}

int Mp133EventLog::ResetEventLog() {
  return channel_.Send(__LINE__, mp133::DRVCMD_EVENT_RESET, {}, nullptr) == 0 ? 0 : -1;
}

int Mp133EventLog::GetEventLogInfo(mp133::EventLogInfo* info) {
  CommandReply reply;
  if (channel_.Send(__LINE__, mp133::DRVCMD_EVENT_INFO, {}, &reply) != 0) return -1;
  std::optional<mp133::EventLogInfo> decoded = mp133::DecodeEventLogInfo(reply.payload);
  if (!decoded) return -1;
  // A null `info` is allowed: the command is still sent and its reply checked, only the copy is
  // left out.
  if (info) *info = *decoded;
  return 0;
}

int Mp133EventLog::ReadEventLogEntry(uint32_t index, mp133::EventEntry* entry) {
  Bytes request = mp133::EncodeEventEntryRequest(index);
  CommandReply reply;
  if (channel_.Send(__LINE__, mp133::DRVCMD_EVENT_ENTRY, request, &reply) != 0) return -1;
  std::optional<mp133::EventEntry> decoded = mp133::DecodeEventEntryReply(reply.payload);
  if (!decoded) return -1;
  if (entry) *entry = *decoded;
  return 0;
}

}  // namespace orvik
