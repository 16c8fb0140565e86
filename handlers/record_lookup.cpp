/*
 * Finds records by walking the database's lists or stepping to a position in them, with null for
 * no match; the pointers returned are to the records in the lists, not to copies.
 */
#include "handlers/record_lookup.h"

namespace orvik {

PhysicalDriveRecord* FindDriveByNumber(const ConfigDatabase& db, uint32_t number) {
  for (PhysicalDriveRecord* d = db.physicalDriveList.head(); d; d = d->next)
    if (d->number == number) return d;
  return nullptr;
}

LogicalDriveRecord* IndexedLogicalDrive(const ConfigDatabase& db, int32_t position) {
  // Tested before the cast, which would turn -1 into a huge position.
  if (position < 0) return nullptr;
  return db.logicalDriveList.At(size_t(position));
}

PhysicalDriveRecord* DriveAtPosition(const ConfigDatabase& db, int32_t position) {
  if (position < 0) return nullptr;
  return db.physicalDriveList.At(size_t(position));
}

// Address 6 is controller 1, channel 1, device 0. Drives without a controller record are passed
// over, and negative addresses are refused before the unsigned arithmetic.
PhysicalDriveRecord* IndexedDrive(const ConfigDatabase& db, int32_t address) {
  if (address < 0) return nullptr;
  const uint32_t controller = uint32_t(address) / 4;
  const uint32_t channel = (address % 4 == 2 || address % 4 == 3) ? 1 : 0;
  const uint32_t device = uint32_t(address) % 2;
  for (PhysicalDriveRecord* d = db.physicalDriveList.head(); d; d = d->next)
    if (d->controller && d->controller->number == controller && d->channel == channel &&
        d->device == device)
      return d;
  return nullptr;
}

ChannelRecord* FindChannel(const ControllerRecord& controller, uint32_t number) {
  for (ChannelRecord* c = controller.channels.head(); c; c = c->next)
    if (c->number == number) return c;
  return nullptr;
}

const ChannelRecord* ChannelAt(const ControllerRecord& controller, size_t position) {
  return controller.channels.At(position);
}

}  // namespace orvik
