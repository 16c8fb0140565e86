// Configuration writing: a client's image written into the IRCD sector as
// a new configuration or added to the existing one, and the deletion of one
// logical drive. Each reads the sector, changes a copy and writes it; a
// successful write is logged (module InterfaceHyperLogicalDrive), posted as
// an event, announced to the registered clients, and followed by the SCSI
// rescan and the recreate of the database. Nothing reaches the sector unless
// every step before the write succeeded.
//
// Runs on the main thread with the database lock held; the records the
// caller found are gone afterwards (the database is recreated).
#pragma once

#include <cstdint>

#include "handlers/configuration_image.h"
#include "handlers/configuration_sector.h"
#include "handlers/handler_context.h"

namespace orvik {

inline constexpr const char* kConfigurationModule = "InterfaceHyperLogicalDrive";

// 0; -1 for a driver failure, an image that cannot be written or an added
// entry without its span; kSpanOperationRunning (-99) when an operation runs
// on the first span of an entry. The controller settings change made before
// the sector write is not undone when that write fails.
int WriteConfiguration(HandlerContext& ctx, const ConfigurationImage& image, bool add);

// Deletes the logical drive with that number. 0, or -1 when there is none,
// it cannot be deleted now, its number is no sector slot, or the driver fails.
int DeleteLogicalDrive(HandlerContext& ctx, uint32_t number);

}  // namespace orvik
