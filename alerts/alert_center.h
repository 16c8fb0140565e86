// The daemon's alerts: turns what the monitoring sees into AlertEvents and
// hands them to the hooks and mail (AlertDispatcher) and the journal.
//
// Sources:
// - the event ring (drive failed, inserted, removed; logical-drive states;
//   operations started, stopped, aborted, completed), observed as events are
//   posted and translated after each poll cycle, when the records they name
//   can be read;
// - the monitoring steps through AlertSink (media errors, error threshold,
//   bad blocks);
// - its own look at the records after each poll cycle: the start-up report,
//   SMART errors (once per change), degraded mirrors without a hot spare,
//   the daily summary;
// - Raise() from anywhere (DriverLost, DriverRestored).
//
// Threads: Raise, RaiseBadBlocks and the ring observer never wait on a run.
// AfterPollCycle runs on the main thread with the database lock held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alerts/alert_config.h"
#include "alerts/alert_dispatcher.h"
#include "alerts/alert_sink.h"
#include "alerts/alerted_store.h"
#include "database/config_database.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"

namespace orvik {

class AlertCenter final : public AlertSink {
 public:
  AlertCenter(Env& env, MessageLog& log);
  ~AlertCenter() override;

  // Reads /etc/orvik/orvikd.conf and the alerted sectors, starts the
  // dispatcher. Once, at start, before the first poll cycle.
  void Configure();
  void Stop();
  const AlertConfig& config() const { return config_; }

  void Raise(AlertEvent event) override;
  void RaiseBadBlocks(AlertEvent event, std::span<const uint32_t> sectors) override;
  // Fits EventRing::SetObserver.
  void ObserveRingEvent(const OperationEvent& event, const EventReport* report);
  void AfterPollCycle(const ConfigDatabase& db);

  // Function code 802: "" once started, else why not.
  std::string StartTestAlert();
  TestAlertStatus TestStatus() const;

 private:
  struct DriveFacts {
    std::string controller, number, position, serial, model, name, stableName, logicalDrive;
  };
  DriveFacts Facts(const ConfigDatabase& db, const PhysicalDriveRecord& drive) const;
  static void Apply(const DriveFacts& f, AlertEvent& e);
  void Translate(const ConfigDatabase& db, const DriveChangeReport& report);
  void Translate(const ConfigDatabase& db, const LogicalDriveStateReport& report);
  // Operations are told from the daemon's record of them, which names the
  // logical drive.
  void Translate(const ConfigDatabase& db, const OperationReport& report);
  void ReportAtStart(const ConfigDatabase& db);
  void FollowSmart(const ConfigDatabase& db, bool report);
  void FollowSpares(const ConfigDatabase& db);
  void FollowDaily(const ConfigDatabase& db);
  std::string Summary(const ConfigDatabase& db, bool* anythingWrong) const;
  int64_t Now() const;

  Env& env_;
  MessageLog& log_;
  AlertConfig config_;
  std::unique_ptr<AlertDispatcher> dispatcher_;
  AlertedStore alerted_;
  std::string host_;

  std::mutex ringMu_;
  std::vector<EventReport> ringEvents_;  // guarded by ringMu_

  // Main thread only.
  bool started_ = false;
  std::map<uint32_t, DriveFacts> lastDrives_;  // by drive number, as of the last cycle
  std::set<std::string> smartErrors_;          // drives known to report a SMART error
  std::set<uint32_t> withoutSpare_;            // degraded mirrors already reported
  int64_t dailyFrom_ = 0;                      // 0 while everything is optimal
};

}  // namespace orvik
