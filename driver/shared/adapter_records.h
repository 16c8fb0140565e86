// Controllers and their channels from the adapter list, as the MP and MP133
// drivers report them; each backend adds what its chips differ in (bus
// type, PCI subsystem, the channels' third value).
#pragma once

#include <cstdint>
#include <optional>

#include "database/config_database.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/wire/adapter_replies.h"
#include "log/message_log.h"

namespace orvik {

// The adapter list, noting under `module` when it names no adapter.
// std::nullopt when the command fails or the reply is short.
std::optional<command_wire::AdapterList> ReadAdapterList(CommandChannel& channel, MessageLog& log,
                                                         const char* module);

void FillControllerFromEntry(ControllerRecord& controller, const command_wire::AdapterEntry& entry);

// Adds the entry's two channels to `controller`, each with `value3`; false
// when a record cannot be allocated.
bool AddAdapterChannels(ConfigDatabase& database, ControllerRecord& controller,
                        const command_wire::AdapterEntry& entry, uint32_t value3);

}  // namespace orvik
