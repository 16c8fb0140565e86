/*
 * Commands built on CommandChannel that translate between the daemon's records and the wire:
 * options and drive positions are encoded and sent, while controller type, version and driver
 * information are read and decoded. Each function sends one command and keeps no state of its own.
 */
#include "driver/shared/common_commands.h"

#include "driver/shared/wire/adapter_replies.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/driver_options.h"
#include "log/operation_events.h"

namespace orvik {

int SendDriverOptions(CommandChannel& channel, MessageLog& log, const OptionsRecord& o) {
  log.TraceMessage(TRACE_REQUESTS, "AR_SET_OPTIONS\n");
  command_wire::DriverOptions words;
  words.pollInterval = o.pollInterval;
  words.errorThreshold = o.errorThreshold;
  words.failDriveOnThreshold = o.failDriveOnThreshold;
  words.autoRebuild = 0;  // the daemon runs the automatic rebuild itself
  words.reservedWord = o.reservedWord;
  words.stopRebuildOnThreshold = o.stopRebuildOnThreshold;
  words.correctMismatches = o.correctMismatches;
  words.controllerSettingCopy = o.controllerSettingCopy;
  // No reply is asked for, since success or failure is what matters here. The errno is reduced to
  // -1, so callers cannot tell the causes apart.
  if (channel.Send(__LINE__, command_wire::AR_SET_OPTIONS, command_wire::EncodeDriverOptions(words),
                   nullptr) != 0) {
    log.TraceMessage(TRACE_ERRORS, "Error in setting the Options\n");
    return -1;
  }
  return 0;
}

int ReadControllerType(CommandChannel& channel) {
  CommandReply reply;
  if (channel.Send(__LINE__, command_wire::DRVCMD_ADAPTER_LIST, {}, &reply) != 0) return -1;
  std::optional<command_wire::AdapterList> list = command_wire::DecodeAdapterList(reply.payload);
  // A reply that cannot be decoded gives the same -1 as a failed command.
  return list ? list->ControllerType() : -1;
}

int ReadDriverVersion(CommandChannel& channel, DriverVersion* out) {
  CommandReply reply;
  if (channel.Send(__LINE__, command_wire::DRVCMD_DRIVER_VERSION, {}, &reply) != 0) return -1;
  std::optional<command_wire::DriverVersion> v = command_wire::DecodeDriverVersion(reply.payload);
  // Returning before the assignments leaves *out untouched on failure, so a caller never sees a
  // half-filled version.
  if (!v) return -1;
  out->majorVersion = v->first;
  out->minorVersion = v->second;
  out->revision = v->third;
  return 0;
}

std::optional<DriverInfo> ReadDriverInfo(CommandChannel& channel) {
  CommandReply reply;
  if (channel.Send(__LINE__, command_wire::DRVCMD_DRIVER_INFO, {}, &reply) != 0)
    return std::nullopt;
  return command_wire::DecodeDriverInfo(reply.payload);
}

// Takes the caller's line so that a logged failure names the place that asked for the command, and
// passes on the channel's negative errno instead of -1.
int SendDrivePositionCommand(CommandChannel& channel, int line, uint32_t code,
                             const PhysicalDriveRecord& drive) {
  Bytes request =
      command_wire::EncodeDrivePositionCommand(DrivePositionCode(drive.channel, drive.device));
  return channel.Send(line, code, request, nullptr);
}

}  // namespace orvik
