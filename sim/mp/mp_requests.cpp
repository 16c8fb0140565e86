/*
 * Runs one MP ioctl from raw buffer to written reply. HandleMpRequest parses the frame, turns away
 * pass-through variants the disks do not take, counts the request, applies injected failures and
 * moves the simulated world forward before a command runs. RunMpCommand then picks the answer from
 * the MP arrays or the world, and hands codes without a case of their own to the MP133 handlers.
 * Handlers report failure as an errno in the CommandAnswer, and a reply is written just for an
 * answer whose error is 0.
 */
#include "sim/mp/mp_requests.h"

#include <cerrno>

#include "driver/mp/wire/mp_identify.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/drive_logs.h"

namespace orvik::sim {
namespace {

using command_wire::ReceivedCommand;

CommandAnswer Ok(Bytes payload = {}, uint32_t result = 0) {
  return {0, std::move(payload), result};
}
CommandAnswer Fail(int error) { return {error, {}, 0}; }

// The position code of a 4-byte drive command, when a listed drive is there.
std::optional<int> ListedPosition(const World& w, const ReceivedCommand& cmd) {
  // The range test works on the unsigned value before the cast, so a code such as 0xFFFFFFFF is
  // refused here and does not reach Listed as -1.
  auto p = command_wire::DecodeDrivePositionCommand(cmd.payload);
  if (!p || *p >= uint32_t(kPositions) || !MpArrays::Listed(w, int(*p))) return std::nullopt;
  return int(*p);
}

CommandAnswer Identify() { return Ok(mp::EncodeIdentifyReply()); }

CommandAnswer Configuration(const World& w, const MpArrays& a) {
  return Ok(mp::EncodeConfiguration(a.Configuration(w)));
}

CommandAnswer Smart(World& w, const MpArrays& a, const ReceivedCommand& cmd) {
  auto r = command_wire::DecodeSmartRequest(cmd.payload);
  if (!r) return Fail(EINVAL);
  // The drive number is an index into this list, not a position code: with positions 0 and 2
  // numbered, drive number 1 means position 2.
  std::vector<int> numbered = a.NumberedPositions(w);
  if (r->driveNumber >= numbered.size()) return Fail(ENODEV);
  SimDrive* d = w.drive(kMpController, numbered[r->driveNumber]);
  // Stays 0 when the drive lacks SMART or has it switched off; the request still succeeds.
  uint32_t result = 0;
  switch (r->feature) {
    case command_wire::kSmartReturnStatus:
      if (d->smartSupported && d->smartEnabled)
        result =
            d->smartThreshold ? command_wire::kSmartThresholdExceeded : command_wire::kSmartNoError;
      break;
    // A drive without SMART takes both as no-ops: a failure would end the
    // daemon's walk over the drives.
    case command_wire::kSmartEnableOperations:
      if (d->smartSupported) d->smartEnabled = true;
      break;
    case command_wire::kSmartDisableOperations:
      if (d->smartSupported) d->smartEnabled = false;
      break;
    default:
      return Fail(EINVAL);
  }
  // The request is echoed as the payload; the SMART verdict travels in the result word.
  return Ok(command_wire::EncodeSmartRequest(*r), result);
}

CommandAnswer FailDrive(World& w, const ReceivedCommand& cmd) {
  auto p = ListedPosition(w, cmd);
  if (!p) return Fail(ENODEV);
  return w.SetDriveState(kMpController, *p, kDriveFailed).ok() ? Ok() : Fail(EINVAL);
}

CommandAnswer DriveCommand(World& w, const ReceivedCommand& cmd) {
  // 44 and 45 change nothing the daemon can see; they are counted.
  return ListedPosition(w, cmd) ? Ok() : Fail(ENODEV);
}

CommandAnswer MakeHotSpare(World& w, const MpArrays& a, const ReceivedCommand& cmd) {
  // A position no logical drive holds gives an empty slot list below, so the loop finds nothing to
  // object to. A slot marked lost does not block the change either.
  auto p = ListedPosition(w, cmd);
  if (!p) return Fail(ENODEV);
  // A member leaves its slot only through a rebuild, never by this command.
  for (const MpSlot& slot : a.Holding(*p) ? a.Holding(*p)->slots : std::vector<MpSlot>{})
    if (slot.position == *p && !slot.lost) return Fail(EBUSY);
  return w.SetDriveState(kMpController, *p, kDriveHotSpare).ok() ? Ok() : Fail(EINVAL);
}

}  // namespace

// Cases here win over MP133 rows with the same code, such as identify, SMART and the hot-spare
// command. Counting and time belong to the caller, so this function does neither.
CommandAnswer RunMpCommand(World& world, MpArrays& arrays, const mp::ReceivedCommand& received) {
  const ReceivedCommand& cmd = received.command;
  switch (cmd.command) {
    case command_wire::DRVCMD_IDENTIFY:
      return Identify();
    case command_wire::DRVCMD_VERSION_TEXT:
      return Configuration(world, arrays);
    case mp::DRVCMD_MP_HOT_SPARES:
      return Ok(mp::EncodeDriveList(arrays.HotSpares(world)));
    case mp::DRVCMD_MP_UNASSIGNED_DRIVES:
      return Ok(mp::EncodeDriveList(arrays.Unassigned(world)));
    case mp::DRVCMD_MP_STATUS:
      return Ok(mp::EncodeStatusBlock(arrays.StatusBlock(world)));
    case command_wire::DRVCMD_SMART:
      return Smart(world, arrays, cmd);
    case command_wire::DRVCMD_FAIL_DRIVE:
      return FailDrive(world, cmd);
    case command_wire::DRVCMD_DRIVE_44:
    case command_wire::DRVCMD_DRIVE_45:
      return DriveCommand(world, cmd);
    case command_wire::DRVCMD_MAKE_HOT_SPARE:
      return MakeHotSpare(world, arrays, cmd);
    case mp::DRVCMD_MP_ACTIVITY_CONTROL:
    case mp::DRVCMD_MP_ACTIVITY_STATUS:
    case command_wire::DRVCMD_ACTIVITY_PROGRESS:
      return arrays.RunActivityCommand(world, cmd);
    default:
      // The commands the MP133 driver has in the same form.
      return RunMp133Command(world, cmd);
  }
}

IoctlOutcome HandleMpRequest(World& world, MpArrays& arrays, unsigned long request,
                             std::span<uint8_t> buffer) {
  command_wire::ParseError error;
  auto cmd = mp::ParseRequest(request, buffer, &error);
  if (!cmd) {
    // A frame that does not parse has no usable code, so it shows up in this counter alone, and
    // time does not advance.
    ++world.counters().malformed;
    return IoctlOutcome::Failed(error == command_wire::ParseError::kUnknownIoctl ? ENOTTY : EINVAL);
  }
  if (cmd->command.form == command_wire::Form::kPassThrough) {
    const Scenario& s = world.scenario();
    // SMART passes in variant B even if the scenario lists only A: with just A listed, SMART in B
    // is answered while identify in B gets EIO.
    bool smartInB =
        cmd->variant == mp::Variant::kB && cmd->command.command == command_wire::DRVCMD_SMART;
    bool taken = cmd->variant == mp::Variant::kA ? s.passThroughA : s.passThroughB || smartInB;
    if (!taken) {
      // The disk's SCSI layer refuses an operation code it does not know.
      ++world.counters().wrongDevice;
      return IoctlOutcome::Failed(EIO);
    }
  }
  uint32_t code = cmd->command.command;
  // Counted before the injection check, so an injected failure raises both this counter and the
  // injected one.
  ++world.counters().perCode[code];
  if (world.TakeInjectedFailure(code)) {
    ++world.counters().injected;
    return IoctlOutcome::Failed(EIO);
  }
  // Time moves before the command runs, so the answer shows the world as of this request. Requests
  // turned away above leave time where it was.
  world.Advance();
  CommandAnswer a = RunMpCommand(world, arrays, *cmd);
  if (a.error != 0) {
    ++world.counters().refused;
    return IoctlOutcome::Failed(a.error);
  }
  if (!command_wire::WriteReply(cmd->command, buffer, a.payload, a.result))
    return IoctlOutcome::Failed(EINVAL);
  return {};
}

}  // namespace orvik::sim
