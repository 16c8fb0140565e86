/*
 * Turns the driver's adapter list into database records. The list is read with one command, an
 * entry's values are copied into a controller record, and that controller then gets two channel
 * records built from the same entry.
 */
#include "driver/shared/adapter_records.h"

namespace orvik {

std::optional<command_wire::AdapterList> ReadAdapterList(CommandChannel& channel, MessageLog& log,
                                                         const char* module) {
  CommandReply reply;
  if (channel.Send(__LINE__, command_wire::DRVCMD_ADAPTER_LIST, {}, &reply) != 0)
    return std::nullopt;
  std::optional<command_wire::AdapterList> list = command_wire::DecodeAdapterList(reply.payload);
  if (!list) return std::nullopt;
  // An empty list is noted but still returned, so callers can tell count 0 from a failed read,
  // which gives std::nullopt.
  if (list->count == 0)
    log.LogMessage(module, __LINE__, SEVERITY_INFO, "No %s IDE adapter found",
                   ProductWord(log.controllerType()));
  return list;
}

void FillControllerFromEntry(ControllerRecord& c, const command_wire::AdapterEntry& e) {
  c.number = e.number;
  c.adapterValue1 = e.adapterValue1;
  c.adapterValue2 = e.adapterValue2;
  c.adapterValue3 = e.adapterValue3;
  c.pciDeviceId = e.pciDeviceId;
  c.pciBusNumber = e.pciBus;
  c.pciDeviceNumber = e.pciDevice;
  c.pciFunctionNumber = e.pciFunction;
  c.adapterValue7 = e.adapterValue7;
  c.adapterValue8 = e.adapterValue8;
  c.adapterValue9 = e.adapterValue9;
}

bool AddAdapterChannels(ConfigDatabase& database, ControllerRecord& controller,
                        const command_wire::AdapterEntry& e, uint32_t value3) {
  for (uint32_t ch = 0; ch < 2; ++ch) {
    std::unique_ptr<ChannelRecord> channel = database.NewRecord<ChannelRecord>();
    // When the second allocation fails, channel 0 has already been added and stays with the
    // controller.
    if (!channel) return false;
    channel->number = ch;
    channel->value1 = e.channelValues[ch][0];
    channel->value2 = e.channelValues[ch][1];
    channel->value3 = value3;
    // Ownership moves to the database here, so the fields are filled in beforehand.
    database.AddChannel(controller, std::move(channel));
  }
  return true;
}

}  // namespace orvik
