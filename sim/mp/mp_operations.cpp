// Background operations of the MP driver: commands 8 (activity control),
// 9 (progress of the current step) and 10 (result of the last ended step).
#include <cerrno>

#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_transport.h"
#include "sim/mp/mp_arrays.h"

namespace orvik::sim {

const MpLogicalDrive* MpArrays::Find(int number) const {
  for (const MpLogicalDrive& ld : drives_)
    if (ld.number == number) return &ld;
  return nullptr;
}

CommandAnswer MpArrays::RunActivityCommand(World&, const mp133::ReceivedCommand& cmd) {
  if (cmd.command == mp::DRVCMD_MP_ACTIVITY_CONTROL) {
    auto c = mp::DecodeActivityControl(cmd.payload);
    if (!c) return {EINVAL, {}, 0};
    // Nothing runs, so a stop has nothing to do; steps are not simulated.
    if (c->operation == mp::kOperationStop) return {0, mp::EncodeActivityControl(*c), 0};
    return {EINVAL, {}, 0};
  }
  auto id = mp::DecodeDriverIdRequest(cmd.payload);
  if (!id || !Find(int(*id))) return {EINVAL, {}, 0};
  if (cmd.command == mp::DRVCMD_MP_ACTIVITY_STATUS) return {0, mp::EncodeActivityProgress({}), 0};
  // No step has ended yet.
  return {ENODATA, {}, 0};
}

}  // namespace orvik::sim
