// The poll cycle's decisions on driver error reports: new media errors and
// the per-drive error threshold, bad-block (SBBM) logs, the automatic
// rebuild of degraded mirrors and the stop of rebuilds with too many
// errors. Runs on the main thread inside the poll cycle, database lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alerts/alert_sink.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "settings/options_record.h"

namespace orvik {

// Sector list text of the bad-block report: "0x%x " per sector. It is held
// to what a 1024-byte buffer takes with its NUL; a list that does not fit
// ends after the last whole entry.
inline constexpr size_t kSectorTextBuffer = 1024;
std::string SectorText(std::span<const uint32_t> sectors);

class PollDriver {
 public:
  // `settings` is read at every call, so saved changes apply at once.
  PollDriver(DriverFacade& driver, ConfigDatabase& db, MessageLog& log, EventRing& ring,
             const OptionsRecord& settings)
      : driver_(driver), db_(db), log_(log), ring_(ring), settings_(settings) {}

  // Done, or the first failing driver call's result (drives not reached
  // wait for the next cycle). `changed`: some drive was listed.
  DriverResult CheckMediaErrors(bool* changed);
  void CheckErrorThreshold(PhysicalDriveRecord& drive);

  // Bad-block logs of the listed drives; once a pass completes, reports
  // them and clears sbbmCheckPending. Done or the first failing result.
  DriverResult CheckBadBlocks(bool* changed);
  void ReportBadBlocks();
  // Set at start; nothing sets it again once a bad-block pass completed.
  bool sbbmCheckPending() const { return sbbmCheckPending_; }
  // After the first pass: the backend reads the logs again whenever the
  // controller marks them changed; reports every drive whose log gained a
  // sector since it was last reported. true when one did.
  bool ReportChangedBadBlocks();

  // Where alerts go (media errors, threshold, bad blocks); none: no alerts.
  void SetAlertSink(AlertSink* alerts) { alerts_ = alerts; }

  static bool IsRebuildCandidate(const LogicalDriveRecord& logicalDrive);
  // Starts a rebuild of every degraded mirror without a running
  // operation. A start that fails is logged with its reason. When the
  // driver refused it or could not be read (the pairs were there), the
  // start is tried again after 1, 2, 4 ... poll cycles, at most 5 minutes
  // of poll time apart; after kRebuildStartAttempts refusals one
  // RebuildNotStarted alert names the logical drive and its drives, and it
  // waits for its drives to change. Other reasons are told once while they
  // last. A logical drive whose drives another one's rebuild already
  // covers is told so once, at INFO. Nothing starts while autoRebuild is 0.
  // `everything` (the first cycle, after a refresh): every degraded mirror
  // is tried, waits and refusals forgotten. Otherwise (every other cycle):
  // those not waiting for a retry, nor refused for a reason that only a
  // change of drives mends, whatever ended their last operation.
  void CheckLogicalDriveAndRebuildIfDegraded(bool everything = true);
  // Once per cycle: counts the waits down and forgets logical drives that
  // no longer need a rebuild.
  void CountRebuildRetries();
  void StopRebuildIfErrorThresholdReached();
  bool AnyRebuildRunning() const;

 private:
  DriverFacade& driver_;
  ConfigDatabase& db_;
  MessageLog& log_;
  EventRing& ring_;
  struct RebuildRetry {
    int failures = 0;
    int64_t cyclesLeft = 0;
    bool gaveUp = false;
  };
  void RebuildDidNotStart(LogicalDriveRecord& logicalDrive, StartResult result);
  // The running rebuild of another logical drive on the same drives.
  const LogicalDriveRecord* CoveringRebuild(const LogicalDriveRecord& logicalDrive) const;

  const OptionsRecord& settings_;
  bool sbbmCheckPending_ = true;
  std::map<uint32_t, RebuildRetry> rebuildRetries_;  // by logical-drive number
  // The start result last told, when not retried; none for a stopped rebuild.
  std::map<uint32_t, std::optional<StartResult>> noRebuild_;
  std::map<uint32_t, uint32_t> covered_;  // logical drive -> the one whose rebuild covers it
  AlertSink* alerts_ = nullptr;
  // Sectors last reported, by controller, position and serial of the drive.
  std::map<std::string, std::vector<uint32_t>> reportedSectors_;

  void ReportBadBlocksOf(const PhysicalDriveRecord& drive);
};

}  // namespace orvik
