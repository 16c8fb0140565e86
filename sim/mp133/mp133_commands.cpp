/*
 * Answers the MP133 driver's numbered commands from the state of the simulated world.
 * HandleMp133Request parses the frame, counts it, applies injected failures, advances time, runs
 * the command and writes the reply into the caller's buffer. RunMp133Command finds the handler for
 * a code in kHandlers; the MP request path calls it too, after its own counting, so it and the
 * handlers must not count requests or advance time. Drive and log handlers work on controller 0,
 * while SMART numbers drives across controllers and the adapter list describes several. Some reads
 * also acknowledge what they report, so asking twice can give different answers.
 */
#include "sim/mp133/mp133_commands.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "driver/mp133/wire/mp133_activity.h"
#include "driver/mp133/wire/mp133_drive_table.h"
#include "driver/mp133/wire/mp133_ircd_sector.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/wire/adapter_replies.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/drive_logs.h"
#include "driver/shared/wire/driver_identify.h"
#include "driver/shared/wire/driver_info_block.h"
#include "driver/shared/wire/driver_options.h"
#include "driver/shared/wire/event_log_commands.h"
#include "sim/error_log.h"

namespace orvik::sim {
namespace {

using command_wire::ReceivedCommand;

constexpr int kCtl = 0;  // the controller the commands address

CommandAnswer Ok(Bytes payload = {}, uint32_t result = 0) {
  return {0, std::move(payload), result};
}
CommandAnswer Fail(int error) { return {error, {}, 0}; }
// Any failed Status becomes EINVAL; its message and the prepared payload are dropped.
CommandAnswer FromStatus(const Status& s, Bytes payload = {}) {
  return s.ok() ? Ok(std::move(payload)) : Fail(EINVAL);
}

// A position code naming a present drive of controller 0, or nullptr.
SimDrive* DriveAt(World& w, std::optional<uint32_t> position) {
  // An empty optional from a failed decode ends here as well, so callers answer a bad payload with
  // ENODEV. The unsigned comparison comes before the cast, which keeps huge codes from turning
  // into negative indexes.
  if (!position || *position >= uint32_t(kPositions)) return nullptr;
  return w.drive(kCtl, int(*position));
}

CommandAnswer Identify(World&, const ReceivedCommand&) {
  return Ok(command_wire::EncodeIdentifyReply());
}

CommandAnswer VersionText(World& w, const ReceivedCommand&) {
  const auto& v = w.scenario().driverVersion;
  // The second version number appears twice: driver version 1, 4, 0 gives a text that begins with
  // "v3.4" and carries "1.4.0" before "(simulated)".
  std::string text = "v3." + std::to_string(v[1]) + " Quorbyte MP133 IDE RAID driver " +
                     std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                     std::to_string(v[2]) + " (simulated)";
  return Ok(command_wire::EncodeVersionTextReply(text));
}

CommandAnswer SetOptions(World& w, const ReceivedCommand& cmd) {
  auto o = command_wire::DecodeDriverOptions(cmd.payload);
  if (!o) return Fail(EINVAL);
  w.SetOptions(*o);
  return Ok();
}

CommandAnswer ErrorLog(World& w, const ReceivedCommand& cmd) {
  auto position = command_wire::DecodeErrorLogRequest(cmd.payload);
  SimDrive* d = DriveAt(w, position);
  // This test must come before *position is used below: DriveAt returns nullptr for an empty
  // optional, so passing it proves there is a value.
  if (!d) return Fail(ENODEV);
  // The log is built before the two lines below mark its errors as reported. After that
  // AdapterStatus shows no new entries for this drive until newErrors is set again.
  command_wire::ErrorLog log = BuildErrorLog(*d);
  d->newErrors = false;
  d->reportedErrors = d->errorTimes.size();
  return Ok(command_wire::EncodeErrorLogReply(*position, log));
}

CommandAnswer ActivityProgress(World& w, const ReceivedCommand& cmd) {
  auto id = mp133::DecodeProgressRequest(cmd.payload);
  // The identifier is a logical drive slot, valid from 0 to kLogicalDriveSlots - 1.
  if (!id || *id >= uint32_t(kLogicalDriveSlots)) return Fail(EINVAL);
  return Ok(mp133::EncodeProgressReply(w.Progress(kCtl, int(*id))));
}

CommandAnswer ActivityControl(World& w, const ReceivedCommand& cmd) {
  auto c = mp133::DecodeActivityControl(cmd.payload);
  // Both positions are checked for a stop as well as for a start, so a stop request must also
  // carry codes in range.
  if (!c || c->sourceDrive >= uint32_t(kPositions) || c->targetDrive >= uint32_t(kPositions))
    return Fail(EINVAL);
  // Stopping is a step type of its own, not a separate command. On success the decoded request is
  // sent back as the reply.
  Status s = c->stepType == command_wire::kStepStop
                 ? w.StopStep(kCtl, int(c->sourceDrive), int(c->targetDrive), c->logicalDriveId)
                 : w.StartStep(kCtl, c->stepType, int(c->sourceDrive), int(c->targetDrive),
                               c->logicalDriveId);
  return FromStatus(s, mp133::EncodeActivityControl(*c));
}

CommandAnswer AdapterStatus(World& w, const ReceivedCommand&) {
  const SimController& ctl = w.controllers()[kCtl];
  command_wire::AdapterStatus st;
  // Results are stored by logical drive number, not by place in the list. Numbers without a
  // logical drive keep the defaults of AdapterStatus.
  for (const LogicalDriveView& v : w.LogicalDrives(kCtl)) {
    st.logicalDriveStates[size_t(v.number)] = w.LogicalDriveState(kCtl, v);
    st.activities[size_t(v.number)] = w.Activity(kCtl, v.number);
  }
  for (int p = 0; p < kPositions; ++p) {
    const auto& d = ctl.drives[size_t(p)];
    if (!d) continue;
    st.driveStates[size_t(p)] = d->state;
    st.newErrorLogEntries[size_t(p)] = d->newErrors ? 1 : 0;
    // One bit per position: drives at 0 and 2 give 1 + 4 = 5.
    st.presenceBits |= uint8_t(1u << p);
    // A single flag covers the whole controller, so one drive with changed bad blocks is enough to
    // set it. Reading the status does not clear it; BadBlockLog does, drive by drive.
    if (d->badBlocksChanged) st.flags |= command_wire::kStatusFlagBadBlockLogsChanged;
  }
  return Ok(command_wire::EncodeAdapterStatus(st));
}

CommandAnswer DriveTable(World& w, const ReceivedCommand&) {
  const SimController& ctl = w.controllers()[kCtl];
  mp133::DriveTable t;
  // The count is the fixed table size, not the number of drives present.
  t.count = uint8_t(mp133::kDriveTableEntries);
  for (int p = 0; p < kPositions; ++p) {
    mp133::DriveEntry& e = t.entries[size_t(p)];
    e.positionCode = uint32_t(p);
    const auto& d = ctl.drives[size_t(p)];
    // An empty position still carries its position code, with the other fields left at their
    // defaults, so readers must look at the presence bytes and not at the count.
    if (!d) continue;
    e.model = d->model;
    e.serial = d->serial;
    e.firmware = d->firmware;
    e.transferMode = d->transferMode;
    e.state = d->state;
    // KiB to 512-byte sectors, so 40000000 KiB becomes 80000000. The 32-bit field holds sizes
    // below 2 TiB.
    e.capacitySectors = uint32_t(d->sizeKiB * 2);
    e.presence1 = e.presence2 = 1;
  }
  return Ok(mp133::EncodeDriveTable(t));
}

CommandAnswer AdapterList(World& w, const ReceivedCommand&) {
  command_wire::AdapterList list;
  const auto& ctls = w.controllers();
  list.count = uint32_t(ctls.size());
  for (size_t k = 0; k < ctls.size() && k < command_wire::kMaxAdapters; ++k) {
    command_wire::AdapterEntry& e = list.entries[k];
    const SimController& c = ctls[k];
    e.number = uint16_t(k);
    // Legacy task-file and control ports of the two channels.
    e.channelValues = {{{0x1F0, 0x3F6}, {0x170, 0x376}}};
    // Invented resources step with the index so that controllers differ: index 0 gets 0xD000 and
    // interrupt 10, index 1 gets 0xD100 and 11.
    e.adapterValue1 = uint32_t(0xD000 + 0x100 * k);  // bus-master base
    e.adapterValue2 = uint16_t(10 + k);              // interrupt line
    e.adapterValue7 = 1;                             // firmware version triple
    e.adapterValue8 = 5;
    e.adapterValue9 = 20031015;
    e.adapterValue3 = 1;
    e.pciDeviceId = c.pciDeviceId;
    e.pciBus = c.pci[0];
    e.pciDevice = c.pci[1];
    e.pciFunction = c.pci[2];
  }
  return Ok(command_wire::EncodeAdapterList(list));
}

CommandAnswer DriverVersion(World& w, const ReceivedCommand&) {
  const auto& v = w.scenario().driverVersion;
  // The first two numbers are narrowed to 16 bits, the third keeps its full width.
  return Ok(command_wire::EncodeDriverVersion({uint16_t(v[0]), uint16_t(v[1]), v[2]}));
}

CommandAnswer Smart(World& w, const ReceivedCommand& cmd) {
  auto r = command_wire::DecodeSmartRequest(cmd.payload);
  if (!r) return Fail(EINVAL);
  // Drive numbers run over this list of controller and position pairs, so a number may lead to a
  // controller other than 0, unlike the position codes of the other commands.
  auto numbered = w.NumberedDrives();
  if (r->driveNumber >= numbered.size()) return Fail(ENODEV);
  SimDrive* d = w.drive(numbered[r->driveNumber].first, numbered[r->driveNumber].second);
  // Stays 0 when SMART is switched off, and for the enable and disable features, which have no
  // verdict to give.
  uint32_t result = 0;
  switch (r->feature) {
    case command_wire::kSmartReturnStatus:
      if (d->smartEnabled)
        result =
            d->smartThreshold ? command_wire::kSmartThresholdExceeded : command_wire::kSmartNoError;
      break;
    case command_wire::kSmartEnableOperations:
      d->smartEnabled = true;
      break;
    case command_wire::kSmartDisableOperations:
      d->smartEnabled = false;
      break;
    default:
      return Fail(EINVAL);
  }
  // The decoded request goes back as the payload, and the verdict goes separately in the result
  // word.
  return Ok(command_wire::EncodeSmartRequest(*r), result);
}

CommandAnswer FailDrive(World& w, const ReceivedCommand& cmd) {
  auto p = command_wire::DecodeDrivePositionCommand(cmd.payload);
  if (!DriveAt(w, p)) return Fail(ENODEV);
  // DriveAt has already refused an empty or out-of-range code, so *p holds a valid position here.
  return FromStatus(w.SetDriveState(kCtl, int(*p), kDriveFailed));
}

CommandAnswer DriveCommand(World& w, const ReceivedCommand& cmd) {
  // 44 and 45 change nothing the daemon can see; they are counted.
  return DriveAt(w, command_wire::DecodeDrivePositionCommand(cmd.payload)) ? Ok() : Fail(ENODEV);
}

CommandAnswer MakeHotSpare(World& w, const ReceivedCommand& cmd) {
  auto p = command_wire::DecodeDrivePositionCommand(cmd.payload);
  if (!DriveAt(w, p)) return Fail(ENODEV);
  // Whether the drive may become a spare is left to the world. The MP handler instead checks the
  // array slots itself and then sets the drive state directly.
  return FromStatus(w.MakeHotSpare(kCtl, int(*p)));
}

CommandAnswer RestoreDrive(World& w, const ReceivedCommand& cmd) {
  auto p = command_wire::DecodeRestoreDriveCommand(cmd.payload);
  // The drive must be present in its position; an empty one gets ENODEV before the world is asked
  // to restore it.
  if (!DriveAt(w, p)) return Fail(ENODEV);
  return FromStatus(w.RestoreDrive(kCtl, int(*p)));
}

CommandAnswer Features(World& w, const ReceivedCommand&) {
  command_wire::ControllerFeatureReply f;
  // Announces the same scenario setting that BadBlockLog checks, so a caller that sees no such bit
  // can expect that command to fail.
  f.featureBits = w.scenario().badBlockLogs ? command_wire::kFeatureBadBlockLogs : 0;
  f.featureValue = w.scenario().featureValue;
  return Ok(command_wire::EncodeControllerFeatures(f));
}

CommandAnswer BadBlockLog(World& w, const ReceivedCommand& cmd) {
  // Checked before the payload, so without bad-block logs even a valid position gets EINVAL and
  // not ENODEV.
  if (!w.scenario().badBlockLogs) return Fail(EINVAL);
  auto p = command_wire::DecodeBadBlockLogRequest(cmd.payload);
  SimDrive* d = DriveAt(w, p);
  if (!d) return Fail(ENODEV);
  // Reading the log acknowledges the change. The controller-wide flag in AdapterStatus goes away
  // once no present drive has a change left unread.
  d->badBlocksChanged = false;
  return Ok(command_wire::EncodeBadBlockLogReply(*p, d->badBlocks));
}

CommandAnswer DriverInfo(World& w, const ReceivedCommand&) {
  command_wire::DriverInfo info;
  // A scenario without driver information still gets a successful reply, filled with the defaults
  // of DriverInfo.
  if (const auto& di = w.scenario().driverInfo)
    info = {di->versionHigh, di->versionLow, di->features};
  return Ok(command_wire::EncodeDriverInfo(info));
}

CommandAnswer EventStatus(World& w, const ReceivedCommand&) {
  SimController& ctl = w.controllers()[kCtl];
  command_wire::EventLogStatus s;
  // This field carries the number of logged events at full width, where EventInfo limits its count
  // to 16 bits.
  s.controllerStatus = uint32_t(ctl.eventLog.size());
  s.newEvents = ctl.newEvents ? 1 : 0;
  ctl.newEvents = false;  // reading the status acknowledges the new events
  return Ok(command_wire::EncodeEventLogStatus(s));
}

CommandAnswer EventInfo(World& w, const ReceivedCommand&) {
  size_t n = w.controllers()[kCtl].eventLog.size();
  // Clamped before narrowing: 70000 events are reported as 65535, where a plain cast would wrap to
  // 4464.
  return Ok(command_wire::EncodeEventLogInfo({uint16_t(std::min<size_t>(n, 0xFFFF))}));
}

CommandAnswer EventEntry(World& w, const ReceivedCommand& cmd) {
  auto index = command_wire::DecodeEventEntryRequest(cmd.payload);
  const auto& log = w.controllers()[kCtl].eventLog;
  // Valid indexes run from 0 to size - 1, so an empty log refuses each request.
  if (!index || *index >= log.size()) return Fail(EINVAL);
  return Ok(command_wire::EncodeEventEntryReply(*index, log[*index]));
}

// Serves both the reset and the clear command. The new-events mark goes with the entries, or the
// next status would announce events that no longer exist.
CommandAnswer EventEmpty(World& w, const ReceivedCommand&) {
  SimController& ctl = w.controllers()[kCtl];
  ctl.eventLog.clear();
  ctl.newEvents = false;
  return Ok();
}

CommandAnswer TimedStart(World& w, const ReceivedCommand& cmd) {
  auto v = command_wire::DecodeDriveValueCommand(cmd.payload);
  if (!v) return Fail(EINVAL);
  // Starting the same value again overwrites its entry, so one end command is enough to remove it.
  w.timedCommands()[*v] = 1;
  return Ok();
}

CommandAnswer TimedEnd(World& w, const ReceivedCommand& cmd) {
  auto v = command_wire::DecodeDriveValueCommand(cmd.payload);
  if (!v) return Fail(EINVAL);
  // Ending a value that was never started removes nothing and still succeeds.
  w.timedCommands().erase(*v);
  return Ok();
}

CommandAnswer Command121(World& w, const ReceivedCommand& cmd) {
  auto v = command_wire::DecodeDriveValueCommand(cmd.payload);
  if (!v) return Fail(EINVAL);
  w.SetLastCommand121(*v);
  return Ok();
}

CommandAnswer ConfigSector(World& w, const ReceivedCommand& cmd) {
  auto r = mp133::DecodeConfigSectorRequest(cmd.payload);
  if (!r) return Fail(EINVAL);
  // One command code serves both directions, chosen by the access field; a write is answered with
  // an empty payload.
  if (r->access == command_wire::Access::kRead)
    return Ok(mp133::EncodeConfigSectorReply(w.SectorForRead(kCtl)));
  w.WriteSector(kCtl, r->sector);
  return Ok();
}

CommandAnswer SettingsBlock(World& w, const ReceivedCommand& cmd) {
  auto r = mp133::DecodeSettingsBlockRequest(cmd.payload);
  if (!r) return Fail(EINVAL);
  SimController& ctl = w.controllers()[kCtl];
  if (r->access == command_wire::Access::kRead)
    return Ok(mp133::EncodeSettingsBlockReply(ctl.settings));
  // The stored block is replaced whole, so a caller that wants to change one setting must read the
  // block first and send all of it back.
  ctl.settings = r->block;
  return Ok();
}

CommandAnswer Raw(World&, const ReceivedCommand& cmd) {
  // The simulated firmware knows no raw commands; it hands the block back.
  return Ok(cmd.payload);
}

using Handler = CommandAnswer (*)(World&, const ReceivedCommand&);
struct Row {
  uint32_t code;
  Handler handler;
};

// Searched from the top, and the first match wins, so a second row for the same code would have no
// effect. A new command needs a row here to be answered at all.
constexpr Row kHandlers[] = {
    {command_wire::DRVCMD_IDENTIFY, Identify},
    {command_wire::DRVCMD_VERSION_TEXT, VersionText},
    {command_wire::AR_SET_OPTIONS, SetOptions},
    {command_wire::IOC_GET_ERROR_LOG, ErrorLog},
    {command_wire::DRVCMD_ACTIVITY_PROGRESS, ActivityProgress},
    {command_wire::DRVCMD_ACTIVITY_CONTROL, ActivityControl},
    {command_wire::DRVCMD_ADAPTER_STATUS, AdapterStatus},
    {command_wire::DRVCMD_DRIVE_TABLE, DriveTable},
    {command_wire::DRVCMD_ADAPTER_LIST, AdapterList},
    {command_wire::DRVCMD_DRIVER_VERSION, DriverVersion},
    {command_wire::DRVCMD_SMART, Smart},
    {command_wire::DRVCMD_FAIL_DRIVE, FailDrive},
    {command_wire::DRVCMD_DRIVE_44, DriveCommand},
    {command_wire::DRVCMD_DRIVE_45, DriveCommand},
    {command_wire::DRVCMD_MAKE_HOT_SPARE, MakeHotSpare},
    {command_wire::DRVCMD_RESTORE_DRIVE, RestoreDrive},
    {command_wire::DRVCMD_FEATURES, Features},
    {command_wire::DRVCMD_SBBM_LOG, BadBlockLog},
    {command_wire::DRVCMD_DRIVER_INFO, DriverInfo},
    {command_wire::DRVCMD_EVENT_STATUS, EventStatus},
    {command_wire::DRVCMD_EVENT_INFO, EventInfo},
    {command_wire::DRVCMD_EVENT_RESET, EventEmpty},
    {command_wire::DRVCMD_EVENT_ENTRY, EventEntry},
    {command_wire::DRVCMD_EVENT_CLEAR, EventEmpty},
    {command_wire::DRVCMD_TIMED_START, TimedStart},
    {command_wire::DRVCMD_TIMED_END, TimedEnd},
    {command_wire::DRVCMD_DRIVE_121, Command121},
    {command_wire::DRVCMD_CONFIG_SECTOR, ConfigSector},
    {command_wire::DRVCMD_SETTINGS_BLOCK, SettingsBlock},
    {command_wire::DRVCMD_RAW, Raw},
};

}  // namespace

// Codes without a row get EINVAL. The MP path also ends up here for codes it does not handle
// itself.
CommandAnswer RunMp133Command(World& world, const ReceivedCommand& cmd) {
  for (const Row& r : kHandlers)
    if (r.code == cmd.command) return r.handler(world, cmd);
  return Fail(EINVAL);
}

IoctlOutcome HandleMp133Request(World& world, unsigned long request, std::span<uint8_t> buffer) {
  command_wire::ParseError error;
  auto cmd = command_wire::ParseRequest(request, buffer, &error);
  if (!cmd) {
    // Malformed frames are counted apart and leave time and the per-code counts alone. ENOTTY is
    // kept for an ioctl number the parser does not know.
    ++world.counters().malformed;
    return IoctlOutcome::Failed(error == command_wire::ParseError::kUnknownIoctl ? ENOTTY : EINVAL);
  }
  // Counted before the injection check, so an injected failure appears here and in the injected
  // counter.
  ++world.counters().perCode[cmd->command];
  if (world.TakeInjectedFailure(cmd->command)) {
    ++world.counters().injected;
    return IoctlOutcome::Failed(EIO);
  }
  // Advancing first lets running operations catch up, so progress and state replies are current. A
  // command that is then refused has still moved time on.
  world.Advance();
  CommandAnswer a = RunMp133Command(world, *cmd);
  if (a.error != 0) {
    ++world.counters().refused;
    return IoctlOutcome::Failed(a.error);
  }
  // The command has already taken effect by now, so an EINVAL from this point does not mean the
  // world is unchanged.
  if (!command_wire::WriteReply(*cmd, buffer, a.payload, a.result))
    return IoctlOutcome::Failed(EINVAL);
  return {};
}

}  // namespace orvik::sim
