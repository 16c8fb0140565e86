/*
 * Takes one classic ioctl from its raw code and buffer to a reply written into that same buffer.
 * HandleClassicRequest settles the code and the exact size first, counts the request, lets an
 * injected failure end it, brings the world up to the present and only then dispatches. The
 * helpers dereference decoded blocks without a test, so they must be reached only after that size
 * check. Outcomes are tallied in the world's counters, with separate ones for malformed, injected
 * and refused requests.
 */
#include "sim/classic/classic_requests.h"

#include <algorithm>
#include <cerrno>

#include "driver/classic/wire/classic_adapter_list.h"
#include "driver/classic/wire/classic_driver_version.h"
#include "driver/classic/wire/classic_error_log.h"
#include "driver/classic/wire/classic_options.h"
#include "driver/classic/wire/classic_requests.h"
#include "sim/error_log.h"

namespace orvik::sim {
namespace {

using classic::ActivityBlock;

// Copies the shorter of block and buffer, so it can't write past the caller's memory. The result
// is what the ioctl returns, with errno 0.
IoctlOutcome Answer(std::span<uint8_t> buffer, const Bytes& block, int result = 0) {
  std::copy_n(block.begin(), std::min(block.size(), buffer.size()), buffer.begin());
  return {result, 0};
}

IoctlOutcome Refused(World& world, int error) {
  ++world.counters().refused;
  return IoctlOutcome::Failed(error);
}

// The classic layout and the world's stored options are separate types, hence the copy field by
// field. No reply block is written.
IoctlOutcome SetOptions(World& world, std::span<uint8_t> buffer) {
  auto o = classic::DecodeDriverOptions(buffer);
  command_wire::DriverOptions stored;
  stored.pollInterval = o->pollInterval;
  stored.errorThreshold = o->errorThreshold;
  stored.failDriveOnThreshold = o->failDriveOnThreshold;
  stored.autoRebuild = o->autoRebuild;
  stored.reservedWord = o->reservedWord;
  stored.stopRebuildOnThreshold = o->stopRebuildOnThreshold;
  stored.correctMismatches = o->correctMismatches;
  world.SetOptions(stored);
  return {0, 0};
}

IoctlOutcome AdapterList(World& world, std::span<uint8_t> buffer) {
  classic::AdapterList list;
  const auto& ctls = world.controllers();
  list.count = int32_t(ctls.size());
  // The second bound keeps k inside list.entries, while count holds the full number of
  // controllers.
  for (size_t k = 0; k < ctls.size() && k < classic::kMaxAdapters; ++k) {
    const SimController& c = ctls[k];
    classic::AdapterEntry& e = list.entries[k];
    e.channelValues = {{{0x1F0, 0x3F6}, {0x170, 0x376}}};
    // Derived from the index so that controllers differ: k = 1 gives 0xD100 here and 11 below.
    e.adapterValue1 = uint32_t(0xD000 + 0x100 * k);  // bus-master base
    e.adapterValue2 = uint16_t(10 + k);              // interrupt line
    e.adapterValue7 = 2;                             // firmware version triple
    e.adapterValue8 = 0;
    e.adapterValue9 = 20010612;
    e.adapterValue3 = 1;
    e.pciDeviceId = c.pciDeviceId;
    e.pciBus = c.pci[0];
    e.pciDevice = c.pci[1];
    e.pciFunction = c.pci[2];
  }
  return Answer(buffer, classic::EncodeAdapterList(list));
}

IoctlOutcome Activity(World& world, ClassicArrays& arrays, std::span<uint8_t> buffer) {
  ActivityBlock b = *classic::DecodeActivityBlock(buffer);
  // Stays EINVAL when no case matches, which is how an unknown sub-command is refused.
  int error = EINVAL;
  switch (b.subCommand) {
    case classic::kStartRebuild:
      error = arrays.StartRebuild(world, b.logicalDriveId);
      break;
    case classic::kStopRebuild:
      error = arrays.Stop(world, b.logicalDriveId, /*check=*/false);
      break;
    case classic::kStartCheck:
      error = arrays.StartCheck(world, b.logicalDriveId);
      break;
    case classic::kStopCheck:
      error = arrays.Stop(world, b.logicalDriveId, /*check=*/true);
      break;
    case classic::kQueryStatus:
      // QueryStatus fills b in place, and only a success is encoded back; starts and stops leave
      // the buffer as it came.
      error = arrays.QueryStatus(world, b);
      if (!error) return Answer(buffer, classic::EncodeActivityBlock(b));
      break;
  }
  return error ? Refused(world, error) : IoctlOutcome{0, 0};
}

IoctlOutcome ErrorEntry(World& world, ClassicArrays& arrays, std::span<uint8_t> buffer) {
  auto entry = arrays.TakeErrorEntry(world);
  // With no entry left the caller gets zero bytes, not the contents it sent.
  if (!entry) return Answer(buffer, Bytes(classic::kErrorEntrySize, 0), 0);
  return Answer(buffer, classic::EncodeErrorEntry(*entry), 1);
}

IoctlOutcome ErrorLog(World& world, ClassicArrays& arrays, std::span<uint8_t> buffer) {
  classic::ErrorLogBlock b = *classic::DecodeErrorLogBlock(buffer);
  auto member = arrays.MemberAt(b.logicalDriveId, b.memberIndex);
  SimDrive* d = member ? world.drive(member->controller, member->position) : nullptr;
  // One answer for two cases: no such member, or a member whose position holds no drive.
  if (!d) return Refused(world, ENODEV);
  command_wire::ErrorLog log = BuildErrorLog(*d);
  std::copy(log.begin(), log.end(), b.log.begin());
  // Reading has a side effect: the errors recorded so far now count as reported.
  d->newErrors = false;
  d->reportedErrors = d->errorTimes.size();
  return Answer(buffer, classic::EncodeErrorLogBlock(b));
}

}  // namespace

IoctlOutcome HandleClassicRequest(World& world, ClassicArrays& arrays, unsigned long request,
                                  std::span<uint8_t> buffer) {
  uint32_t code = uint32_t(request);
  // The kernel takes the request as 32 bits, whatever the caller passed.
  auto size = classic::BlockSizeOf(code);
  // The code is judged before the size, so an unknown code is ENOTTY at any length.
  if (!size) {
    ++world.counters().malformed;
    return IoctlOutcome::Failed(ENOTTY);
  }
  if (buffer.size() != *size) {
    ++world.counters().malformed;
    return IoctlOutcome::Failed(EINVAL);
  }
  // Counted before the injected failure is taken, so requests failed on purpose show up in perCode
  // while malformed ones don't.
  ++world.counters().perCode[code];
  if (world.TakeInjectedFailure(code)) {
    ++world.counters().injected;
    return IoctlOutcome::Failed(EIO);
  }
  // Work that is due by now is finished first, so the answer shows the present state.
  world.Advance();
  switch (code) {
    case classic::kSetOptionsRequest:
      return SetOptions(world, buffer);
    case classic::kDriverVersionRequest: {
      const auto& v = world.scenario().driverVersion;
      return Answer(buffer, classic::EncodeDriverVersion({uint16_t(v[0]), uint16_t(v[1]), v[2]}));
    }
    case classic::kAdapterListRequest:
      return AdapterList(world, buffer);
    case classic::kConfigTableRequest:
      return Answer(buffer, classic::EncodeConfigTable(arrays.ConfigTable(world)));
    case classic::kSpareTableRequest:
      return Answer(buffer, classic::EncodeSpareTable(arrays.SpareTable(world)));
    case classic::kErrorEntryRequest:
      return ErrorEntry(world, arrays, buffer);
    case classic::kActivityRequest:
      return Activity(world, arrays, buffer);
    default:
      // Codes without a block size have already left, so what remains here is the error-log
      // request. A new code given a size needs its own case above.
      return ErrorLog(world, arrays, buffer);
  }
}

}  // namespace orvik::sim
