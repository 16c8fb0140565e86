/*
 * Turns driver error reports and logical-drive states into log lines, ring events, alerts and
 * driver commands. The media path re-reads error logs and acts on counts that grew, while both
 * bad-block paths end in ReportBadBlocksOf, which stores the sectors that later comparisons use.
 * The rebuild path picks degraded mirrors, tries to start them and hands failures to
 * RebuildDidNotStart. Maps keyed by logical-drive number carry waits, refusals and covered drives
 * from one poll cycle to the next, and CountRebuildRetries has to run once per cycle to age and
 * prune them.
 */
#include "monitor/poll_driver.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "alerts/drive_alert.h"
#include "database/display_names.h"
#include "database/drive_selection.h"
#include "log/operation_events.h"

namespace orvik {

namespace {
constexpr const char* kModule = "PollDriver";
// Automatic rebuild starts are retried at most this much poll time apart.
constexpr int64_t kRebuildRetryCapSeconds = 300;
// Refused starts before the rebuild waits for its drives to change.
constexpr int kRebuildStartAttempts = 5;
// What the start results of the backends mean.
const char* StartFailureText(StartResult result) {
  switch (result) {
    case StartResult::kSparePool:
      return "it is the spare pool";
    case StartResult::kNoPairsFormed:
      return "no drive pairs could be formed";
    case StartResult::kNoPairOrSource:
      return "no source drive or usable spare";
    // Takes kRefused, the one result that RebuildDidNotStart retries.
    default:
      return "the driver refused it or could not be read";
  }
}

// Asked when drives are chosen, again just before a start, and in CountRebuildRetries to decide
// which entries are still of use.
bool NeedsRebuild(const LogicalDriveRecord& ld) {
  return PollDriver::IsRebuildCandidate(ld) && ld.state == kLogicalDriveDegraded;
}

// A drive without a controller is counted as being on controller 0.
int ControllerNumber(const PhysicalDriveRecord& drive) {
  return drive.controller ? int(drive.controller->number) : 0;
}

// The key holds neither the drive number nor the record's address, so stored sectors are found
// again as long as controller, position and text3 are the same. Another text3 in the same position
// gets its own entry.
std::string SectorKey(const PhysicalDriveRecord& drive) {
  return std::to_string(ControllerNumber(drive)) + "/" +
         std::to_string(DrivePositionCode(drive.channel, drive.device)) + "/" + drive.text3;
}

// Compares addresses and never reads through the pointer, so it may be asked about a record that a
// refresh has already removed.
bool IsListed(const ConfigDatabase& db, const LogicalDriveRecord* logicalDrive) {
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (&ld == logicalDrive) return true;
  }
  return false;
}
}  // namespace

std::string SectorText(std::span<const uint32_t> sectors) {
  std::string text;
  // The longest entry, "0xffffffff ", takes 11 characters and a NUL, so 16 bytes hold it.
  char entry[16];
  for (uint32_t sector : sectors) {
    int n = std::snprintf(entry, sizeof entry, "0x%x ", unsigned(sector));
    // Stops at the first entry that does not fit instead of skipping it, so the text is an
    // unbroken start of the list.
    if (n < 0 || text.size() + size_t(n) > kSectorTextBuffer - 1) break;
    text.append(entry, size_t(n));
  }
  return text;
}

DriverResult PollDriver::CheckMediaErrors(bool* changed) {
  *changed = false;
  std::vector<PhysicalDriveRecord*> drives;
  if (DriverResult r = driver_.GetDrivesWithErrors(&drives); !r.ok()) return r;
  for (PhysicalDriveRecord* drive : drives) {
    // Taken before the read because ReadDriveErrorLog updates the count in this same record.
    const uint16_t before = drive->mediaErrorCount();
    if (const ErrorLogResult r = driver_.ReadDriveErrorLog(*drive); !r.result.ok()) return r.result;
    const uint16_t now = drive->mediaErrorCount();
    // An equal or lower count is silent, but the drive still sets `changed` below.
    if (now > before) {
      log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                      "New media error found on controller %d channel %d drive %s. Total number "
                      "of errors for this drive is equal to %d",
                      ControllerNumber(*drive), int(drive->channel),
                      drive->device ? "Slave" : "Master", int(now));
      ring_.PostEvent(MakeDriveErrorsEvent(drive->number, now));
      if (alerts_) {
        AlertEvent a = DriveAlert(db_, *drive, AlertKind::kMediaErrors,
                                  "New media error found on " + DriveSentenceName(db_, *drive) +
                                      ", " + std::to_string(now) + " errors in all");
        a.oldState = std::to_string(before);
        a.newState = std::to_string(now);
        alerts_->Raise(std::move(a));
      }
      CheckErrorThreshold(*drive);
      // The flag may come from this check or an earlier one, so each later rise in the count calls
      // FailDrive again, not only the crossing itself.
      if (drive->errorThresholdReached && settings_.failDriveOnThreshold != 0) {
        driver_.FailDrive(*drive);
      }
    }
    *changed = true;
  }
  return DriverResult::Ok();
}

void PollDriver::CheckErrorThreshold(PhysicalDriveRecord& drive) {
  const int count = drive.mediaErrorCount();
  // The zero test matters when errorThreshold is 0: 0 < 0 is false, and a drive without errors
  // would be reported. The flag makes the report happen once; nothing in this class clears it.
  if (count == 0 || count < settings_.errorThreshold || drive.errorThresholdReached) return;
  log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                  "Physical drive '%s' reached error threshold %d",
                  PhysicalDriveDisplayName(db_, drive).c_str(), count);
  drive.errorThresholdReached = 1;
  if (alerts_)
    alerts_->Raise(DriveAlert(db_, drive, AlertKind::kErrorThreshold,
                              "Physical drive " + DriveSentenceName(db_, drive) +
                                  " reached error threshold " + std::to_string(count)));
}

DriverResult PollDriver::CheckBadBlocks(bool* changed) {
  *changed = false;
  std::vector<PhysicalDriveRecord*> drives;
  if (DriverResult r = driver_.GetDrivesWithErrors(&drives); !r.ok()) return r;
  for (PhysicalDriveRecord* drive : drives) {
    // A failed read leaves before the report, so sbbmCheckPending_ stays true and nothing from
    // this pass is told.
    if (DriverResult r = driver_.ReadBadBlockLog(*drive); !r.ok()) return r;
    *changed = true;
  }
  ReportBadBlocks();
  sbbmCheckPending_ = false;
  return DriverResult::Ok();
}

// Goes through the whole drive list, not just the drives read in this pass, and compares nothing
// with earlier reports, so a second call repeats them.
void PollDriver::ReportBadBlocks() {
  for (const PhysicalDriveRecord& drive : db_.physicalDriveList) {
    if (drive.sbbmErrorCount > 0) ReportBadBlocksOf(drive);
  }
}

bool PollDriver::ReportChangedBadBlocks() {
  bool reported = false;
  for (const PhysicalDriveRecord& drive : db_.physicalDriveList) {
    if (drive.sbbmErrorCount <= 0) continue;
    // A drive with no stored entry skips the comparison and is reported outright.
    auto it = reportedSectors_.find(SectorKey(drive));
    if (it != reportedSectors_.end()) {
      const std::vector<uint32_t>& known = it->second;
      bool gained = false;
      // With 16 and 255 known, a log of 16, 255, 4096 has gained 4096 and is reported. A log of
      // only 16 has gained nothing, and the stored list keeps 255, so its return later is not news
      // either.
      for (uint32_t s : drive.sbbmSectors)
        gained = gained || std::find(known.begin(), known.end(), s) == known.end();
      if (!gained) continue;
    }
    ReportBadBlocksOf(drive);
    reported = true;
  }
  return reported;
}

void PollDriver::ReportBadBlocksOf(const PhysicalDriveRecord& drive) {
  const std::string sectors = SectorText(drive.sbbmSectors);
  const std::string name = PhysicalDriveDisplayName(db_, drive);
  log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                  "New SBBM error found on controller %d, %s. Total number of errors for this "
                  "drive is equal to %d. Sectors are %s",
                  ControllerNumber(drive), name.c_str(), int(drive.sbbmErrorCount),
                  sectors.c_str());
  ring_.PostEvent(MakeDriveErrorsEvent(drive.number, uint32_t(drive.sbbmErrorCount)));
  // Keeps the full list rather than the text cut to the buffer; otherwise sectors past the cut
  // would look new at the next comparison.
  reportedSectors_[SectorKey(drive)] = drive.sbbmSectors;
  if (alerts_) {
    AlertEvent a = DriveAlert(db_, drive, AlertKind::kBadBlocks,
                              "New bad blocks found on " + DriveSentenceName(db_, drive) + ", " +
                                  std::to_string(drive.sbbmErrorCount) + " in all");
    alerts_->RaiseBadBlocks(std::move(a), drive.sbbmSectors);
  }
}

// Looks only at kind and running operations; the state is tested separately in NeedsRebuild.
bool PollDriver::IsRebuildCandidate(const LogicalDriveRecord& ld) {
  return ld.checkRunning == 0 && ld.rebuildRunning == 0 &&
         (ld.kind == kKindRaid1 || ld.kind == kKindRaid10);
}

const LogicalDriveRecord* PollDriver::CoveringRebuild(const LogicalDriveRecord& ld) const {
  for (const LogicalDriveRecord& other : db_.logicalDriveList) {
    if (&other == &ld || other.rebuildRunning == 0) continue;
    // Empty member slots have a null drive; without the null test, two empty slots would count as
    // a shared drive.
    for (const DriveLink& mine : ld.members)
      for (const DriveLink& theirs : other.members)
        if (mine.drive && mine.drive == theirs.drive) return &other;
  }
  return nullptr;
}

void PollDriver::CheckLogicalDriveAndRebuildIfDegraded(bool everything) {
  log_.TraceMessage(TRACE_ENTRY, "CheckLogicalDriveAndRebuildIfDegraded()\n");
  // Switched off, a degraded mirror waits for a person to start its rebuild;
  // switching it on asks for this check again.
  if (settings_.autoRebuild == 0) return;
  // Only entries that gave up are erased, so their count begins again at one. An entry still
  // waiting is tried early but keeps its failures, and noRebuild_ stays so that an unchanged
  // reason is not logged twice.
  if (everything) {
    // The drives changed: what was refused may start now.
    for (auto it = rebuildRetries_.begin(); it != rebuildRetries_.end();)
      it = it->second.gaveUp ? rebuildRetries_.erase(it) : std::next(it);
  }
  // A start may refresh the database; choose first, and start only what is
  // still listed afterwards.
  std::vector<LogicalDriveRecord*> degraded;
  for (LogicalDriveRecord& ld : db_.logicalDriveList) {
    if (!NeedsRebuild(ld)) continue;
    if (!everything) {
      auto it = rebuildRetries_.find(ld.number);
      if (it != rebuildRetries_.end() && (it->second.gaveUp || it->second.cyclesLeft > 0)) continue;
      if (noRebuild_.count(ld.number)) continue;
    }
    degraded.push_back(&ld);
  }
  for (LogicalDriveRecord* ld : degraded) {
    // A start earlier in this loop may have removed the record, so this test must come before any
    // use of the pointer.
    if (!IsListed(db_, ld)) continue;
    // Copied now because the record may be gone once StartRebuild returns, while the maps still
    // need the number.
    const uint32_t number = ld->number;
    // An earlier start of this pass may have taken its drives in hand.
    const LogicalDriveRecord* cover = CoveringRebuild(*ld);
    if (cover || !NeedsRebuild(*ld)) {
      if (cover) {
        // Logged when the entry is new or when a different logical drive has taken over the
        // covering; otherwise the same line would appear on every pass.
        auto [it, first] = covered_.try_emplace(number, cover->number);
        if (first || it->second != cover->number)
          log_.LogMessage(kModule, __LINE__, SEVERITY_INFO,
                          "Automatic rebuild of %s is not needed: the rebuild of %s covers its "
                          "drives",
                          LogicalDriveDisplayName(*ld).c_str(),
                          LogicalDriveDisplayName(*cover).c_str());
        it->second = cover->number;
      }
      rebuildRetries_.erase(number);
      continue;
    }
    const StartResult r = driver_.StartRebuild(*ld, 1);
    if (r == StartResult::kStarted) {
      rebuildRetries_.erase(number);
      noRebuild_.erase(number);
    } else if (IsListed(db_, ld)) {
      // Reached only while the record is still listed, since the callee reads its name and
      // members.
      RebuildDidNotStart(*ld, r);
    }
  }
}

// Sorts a failed start into one of two maps: kRefused goes to rebuildRetries_, any other reason to
// noRebuild_. Each branch erases the number from the other map, so a logical drive is never in
// both.
void PollDriver::RebuildDidNotStart(LogicalDriveRecord& ld, StartResult result) {
  const std::string name = LogicalDriveDisplayName(ld);
  // Without pairs there is nothing to retry until the drives change (the
  // refresh then runs this check again); said once for as long as it lasts.
  if (result != StartResult::kRefused) {
    rebuildRetries_.erase(ld.number);
    auto [it, first] = noRebuild_.try_emplace(ld.number, result);
    // An entry left by a stopped rebuild holds no value and equals no result, so the first real
    // reason after it is still logged.
    if (!first && it->second == result) return;
    it->second = result;
    log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                    "Automatic rebuild of %s did not start: %s", name.c_str(),
                    StartFailureText(result));
    return;
  }
  // Nothing started, so nothing is posted: the log line tells the retry.
  noRebuild_.erase(ld.number);
  RebuildRetry& retry = rebuildRetries_[ld.number];
  ++retry.failures;
  // The fifth refusal ends the retries. The entry stays with gaveUp set, which keeps the ordinary
  // cycles from trying again.
  if (retry.failures >= kRebuildStartAttempts) {
    retry.gaveUp = true;
    log_.LogMessage(kModule, __LINE__, SEVERITY_ERROR,
                    "Automatic rebuild of %s did not start after %d attempts: %s; trying again "
                    "when its drives change",
                    name.c_str(), retry.failures, StartFailureText(result));
    if (alerts_) {
      AlertEvent a;
      a.kind = AlertKind::kRebuildNotStarted;
      ApplyLogicalDrive(db_, ld, a);
      a.message = "Automatic rebuild of " + name + " did not start after " +
                  std::to_string(retry.failures) + " attempts: " + StartFailureText(result);
      // The first linked drive is preceded by "; drives " and later ones by ", "; if no member has
      // a drive, nothing is added.
      const char* separator = "; drives ";
      for (const DriveLink& link : ld.members) {
        if (!link.drive) continue;
        a.message += separator + DriveSentenceName(db_, *link.drive);
        separator = ", ";
      }
      alerts_->Raise(std::move(a));
    }
    return;
  }
  // The cap is counted in cycles: a 60-second interval gives 5, and a 600-second one gives 0,
  // raised to 1. An interval below 1 is taken as 1, which also avoids dividing by zero.
  const int64_t cap =
      std::max<int64_t>(1, kRebuildRetryCapSeconds / std::max<int32_t>(settings_.pollInterval, 1));
  // Failures 1 to 4 give 1, 2, 4 and 8 cycles before the cap; at a 60-second interval that is 60,
  // 120, 240 and 300 seconds. The limit of 20 keeps the shift in range if the number of attempts
  // is raised.
  retry.cyclesLeft = std::min<int64_t>(int64_t(1) << std::min(retry.failures - 1, 20), cap);
  const int64_t seconds = retry.cyclesLeft * std::max<int32_t>(settings_.pollInterval, 1);
  log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                  "Automatic rebuild of %s did not start: %s; trying again in %lld s", name.c_str(),
                  StartFailureText(result), (long long)seconds);
}

void PollDriver::CountRebuildRetries() {
  // A stopped rebuild stays stopped until the drives change.
  for (uint32_t number : driver_.TakeStoppedRebuilds()) {
    // Entered before the pruning below, so a number whose logical drive is gone or no longer
    // degraded is dropped in the same call.
    noRebuild_[number] = std::nullopt;  // stopped
    rebuildRetries_.erase(number);
  }
  auto needed = [&](uint32_t number) {
    const LogicalDriveRecord* ld = db_.FindLogicalDrive(number);
    return ld && NeedsRebuild(*ld);
  };
  for (auto it = noRebuild_.begin(); it != noRebuild_.end();)
    it = needed(it->first) ? std::next(it) : noRebuild_.erase(it);
  for (auto it = covered_.begin(); it != covered_.end();) {
    const LogicalDriveRecord* ld = db_.FindLogicalDrive(it->first);
    // Tests the state alone, not running operations, so the covered message is not repeated while
    // the drive stays degraded.
    it = ld && ld->state == kLogicalDriveDegraded ? std::next(it) : covered_.erase(it);
  }
  for (auto it = rebuildRetries_.begin(); it != rebuildRetries_.end();) {
    if (!needed(it->first)) {
      it = rebuildRetries_.erase(it);
      continue;
    }
    // An entry that reaches 0 is kept, because its failure count sets the length of the next wait.
    if (it->second.cyclesLeft > 0) --it->second.cyclesLeft;
    ++it;
  }
}

void PollDriver::StopRebuildIfErrorThresholdReached() {
  log_.TraceMessage(TRACE_ENTRY, "StopRebuildIfErrorThresholdReached()\n");
  for (LogicalDriveRecord& ld : db_.logicalDriveList) {
    if (ld.rebuildRunning == 0) continue;
    // With a threshold of 32, 31 errors let the rebuild go on and 32 stop it. The zero test keeps
    // a threshold of 0 from stopping a rebuild that has no errors.
    if (ld.operationErrors == 0 || int64_t(ld.operationErrors) < settings_.errorThreshold) continue;
    driver_.StopRebuild(ld);
    log_.LogMessage(kModule, __LINE__, SEVERITY_INFO,
                    "Too many errors encountered to proceed with %s. %s stopped",
                    LogicalDriveDisplayName(ld).c_str(), "Rebuilding");
  }
}

// Counts a rebuild on any kind of logical drive, not only on mirrors.
bool PollDriver::AnyRebuildRunning() const {
  for (const LogicalDriveRecord& ld : db_.logicalDriveList) {
    if (ld.rebuildRunning != 0) return true;
  }
  return false;
}

}  // namespace orvik
