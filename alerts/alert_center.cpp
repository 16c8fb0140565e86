/*
 * Turns reports queued from the event ring, and the state of the records after each poll cycle,
 * into alerts. ObserveRingEvent only stores reports; AfterPollCycle later translates them with the
 * records at hand, then compares drives and arrays with what it remembered from the cycle before.
 * The Translate and Follow methods build an AlertEvent and end in Raise, which logs it and posts
 * it to the dispatcher. Configure has to run first, because until then Raise only logs. The ring
 * queue has its own mutex, while the remembered sets and maps belong to the main thread.
 */
#include "alerts/alert_center.h"

#include <unistd.h>

#include <ctime>

#include "alerts/drive_alert.h"
#include "database/display_names.h"
#include "database/state_names.h"

namespace orvik {
namespace {

constexpr const char* kModule = "Orvik";
constexpr int64_t kDay = 24 * 60 * 60;

// "" for a drive an event does not name; "?" for a code without a name.
const char* DriveStateWord(uint32_t state) {
  if (state == 0xFF'FF'FF'FF) return "";
  const char* name = DriveStateName(state);
  return name ? name : "?";
}

const char* ArrayStateName(uint32_t state) {
  const char* name = LogicalDriveStateName(state);
  return name ? name : "?";
}

bool IsOffline(uint32_t state) {
  return state == kLogicalDriveOffline || state == kLogicalDriveOffline15;
}

// The start report, FollowSmart and Summary all use this one test, so they agree on which drives
// count as failing.
bool SmartFailed(const PhysicalDriveRecord& d) { return d.smartState == 5 || d.smartState == 7; }

// A smaller priority is more severe: 3 and below log as an error, 4 as a warning, 5 and above as
// information.
int LogSeverity(AlertKind kind) {
  int p = AlertPriority(kind);
  return p <= 3 ? SEVERITY_ERROR : p == 4 ? SEVERITY_WARNING : SEVERITY_INFO;
}

// The store's name of a drive: its serial, one word.
std::string StoreKey(const AlertEvent& e) {
  // Without a serial the key falls back to the slot, so controller 0, position 5 gives "c0-p5".
  // Whitespace becomes an underscore to keep the key one word: "AB 12" is stored as "AB_12".
  std::string key = e.serial.empty() ? "c" + e.controller + "-p" + e.position : e.serial;
  for (char& c : key)
    if (c == ' ' || c == '\t' || c == '\n') c = '_';
  return key;
}

// The result points into the database's own list, so it may be used only while the caller's hold
// on the database lasts. Null means the number is not in the list.
const LogicalDriveRecord* FindLogicalDrive(const ConfigDatabase& db, uint32_t number) {
  for (const LogicalDriveRecord& ld : db.logicalDriveList)
    if (ld.number == number) return &ld;
  return nullptr;
}

const PhysicalDriveRecord* FindDrive(const ConfigDatabase& db, uint32_t number) {
  for (const PhysicalDriveRecord& d : db.physicalDriveList)
    if (d.number == number) return &d;
  return nullptr;
}

struct OperationRow {
  AlertKind kind;
  const char* verb;
};
// By 3 * phase + operation.
constexpr OperationRow kOperations[12] = {
    {AlertKind::kRebuildStarted, "Rebuild started"},
    {AlertKind::kCheckStarted, "Consistency check started"},
    {AlertKind::kInitStarted, "Initialization started"},
    {AlertKind::kRebuildStopped, "Rebuild stopped"},
    {AlertKind::kCheckStopped, "Consistency check stopped"},
    {AlertKind::kInitStopped, "Initialization stopped"},
    {AlertKind::kRebuildAborted, "Rebuild aborted"},
    {AlertKind::kCheckAborted, "Consistency check aborted"},
    {AlertKind::kInitAborted, "Initialization aborted"},
    {AlertKind::kRebuildCompleted, "Rebuild completed"},
    {AlertKind::kCheckCompleted, "Consistency check completed"},
    {AlertKind::kInitCompleted, "Initialization completed"},
};

// Indexed by OperationKind, so the words must stay in the order of the three columns of
// kOperations.
constexpr const char* kOperationWords[3] = {"Rebuild", "Consistency check", "Initialization"};

}  // namespace

AlertCenter::AlertCenter(Env& env, MessageLog& log)
    : env_(env), log_(log), alerted_(env.Map(path::kAlertedFile), log) {
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if
  // gethostname cuts it off. On failure host_ stays empty.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) host_ = name;
}

AlertCenter::~AlertCenter() { Stop(); }

// The dispatcher is built from config_, so the file has to be read first. The alerted sectors are
// loaded before any alert can be compared with them.
void AlertCenter::Configure() {
  config_ = LoadAlertConfig(env_.Map(path::kAlertConfigFile), path::kAlertConfigFile, log_);
  alerted_.Load();
  dispatcher_ = std::make_unique<AlertDispatcher>(config_, log_, env_.clock());
  dispatcher_->Start();
}

// The dispatcher object is kept after it stops, so a late Raise or TestStatus still finds it.
void AlertCenter::Stop() {
  if (dispatcher_) dispatcher_->Stop();
}

int64_t AlertCenter::Now() const { return env_.clock().WallSeconds(); }

void AlertCenter::Raise(AlertEvent e) {
  // Time and host are filled in before the journal fields are built, so the journal, the hooks and
  // the mail carry the same values.
  if (e.time == 0) e.time = Now();
  if (e.host.empty()) e.host = host_;
  const LogFields fields = AlertJournalFields(e);
  if (e.alreadyLogged)
    env_.system().JournalOnly(AlertPriority(e.kind), e.message, fields);
  else
    log_.LogText(kModule, __LINE__, LogSeverity(e.kind), e.message, fields);
  if (dispatcher_) dispatcher_->Post(e);
}

// Alerts only the sectors that the store did not yet hold for this drive. With 16 already stored,
// the sectors 16 and 32 give the details "0x20"; if none is new, nothing is raised.
void AlertCenter::RaiseBadBlocks(AlertEvent e, std::span<const uint32_t> sectors) {
  const std::string key = StoreKey(e);
  std::string fresh;
  char hex[16];
  for (uint32_t s : sectors) {
    // Add both tests and records the sector, so a sector that occurs twice in one call is listed
    // once.
    if (!alerted_.Add(key, s)) continue;
    std::snprintf(hex, sizeof hex, "0x%x ", unsigned(s));
    fresh += hex;
  }
  if (fresh.empty()) return;
  // Drops the space that follows the last number.
  fresh.pop_back();
  e.kind = AlertKind::kBadBlocks;
  e.details = "New bad-block sectors: " + fresh;
  Raise(std::move(e));
}

void AlertCenter::ObserveRingEvent(const OperationEvent&, const EventReport* report) {
  // Events without a report (drive errors, settings, the driver link) are
  // raised by the steps that post them, or are no alert.
  if (!report) return;
  // Held just long enough to copy the report, so a thread that posts an event never waits for a
  // translation.
  std::lock_guard<std::mutex> l(ringMu_);
  // Bounded: a cycle that never comes must not grow it without end.
  if (ringEvents_.size() < 1024) ringEvents_.push_back(*report);
}

std::string AlertCenter::StartTestAlert() {
  if (!dispatcher_ || !dispatcher_->HasTargets()) return "no AlertProgram or AlertMail configured";
  // The test goes straight to the dispatcher and not through Raise, so it is not logged here and
  // has to set its own time and host.
  AlertEvent e;
  e.kind = AlertKind::kTestMessage;
  e.message = "Test alert from Orvik on " + host_;
  e.alwaysMail = true;
  e.time = Now();
  e.host = host_;
  if (!dispatcher_->StartTest(e)) return "a test alert is already running";
  return "";
}

TestAlertStatus AlertCenter::TestStatus() const {
  return dispatcher_ ? dispatcher_->TestStatus() : TestAlertStatus{};
}

// Copies everything into strings, so the facts outlive the record. That lets lastDrives_ describe
// a drive that has since been removed.
AlertCenter::DriveFacts AlertCenter::Facts(const ConfigDatabase& db,
                                           const PhysicalDriveRecord& d) const {
  DriveFacts f;
  f.controller = std::to_string(d.controller ? d.controller->number : 0);
  f.number = std::to_string(d.number);
  f.position = std::to_string(DrivePositionCode(d));
  f.serial = d.text3;
  f.model = d.text2;
  f.name = DriveSentenceName(db, d);
  f.stableName = DriveStableName(db, d);
  // A member of the spare pool gets no logical drive, since the pool is a record of the same type
  // but not an array to name in an alert.
  if (d.logicalDrive && d.logicalDrive->kind != SPARE_POOL_KIND)
    f.logicalDrive = std::to_string(d.logicalDrive->number);
  return f;
}

void AlertCenter::Apply(const DriveFacts& f, AlertEvent& e) {
  e.controller = f.controller;
  e.drive = f.number;
  e.driveName = f.stableName;
  e.position = f.position;
  e.serial = f.serial;
  e.model = f.model;
  // A number the caller has already set wins over the one the drive record gives.
  if (e.logicalDrive.empty()) e.logicalDrive = f.logicalDrive;
}

void AlertCenter::AfterPollCycle(const ConfigDatabase& db) {
  std::vector<EventReport> events;
  {
    std::lock_guard<std::mutex> l(ringMu_);
    // Takes the whole batch and frees the mutex before translating. Reports that arrive meanwhile
    // wait for the next cycle.
    events.swap(ringEvents_);
  }
  // Reports are translated in the order they were posted; the type held in the variant picks the
  // Translate overload.
  for (const EventReport& e : events)
    std::visit([&](const auto& report) { Translate(db, report); }, e.what);
  if (!started_) {
    started_ = true;
    ReportAtStart(db);
    // The first cycle only records which drives have SMART errors, because ReportAtStart has just
    // raised them. Later cycles alert the newcomers.
    FollowSmart(db, false);
  } else {
    FollowSmart(db, true);
  }
  FollowSpares(db);
  FollowDaily(db);
  // Has to come last: Translate needs the facts of the previous cycle to describe a drive that is
  // no longer in the records.
  lastDrives_.clear();
  for (const PhysicalDriveRecord& d : db.physicalDriveList) lastDrives_[d.number] = Facts(db, d);
}

void AlertCenter::Translate(const ConfigDatabase& db, const DriveChangeReport& r) {
  // Of the plain state changes only the one to Failed is an alert; insertions and removals pass
  // whatever their state.
  if (r.change == DriveChange::kState && r.newState != kDriveFailed) return;
  AlertEvent a;
  a.kind = r.change == DriveChange::kState      ? AlertKind::kDriveFailed
           : r.change == DriveChange::kInserted ? AlertKind::kDriveInserted
                                                : AlertKind::kDriveRemoved;
  // The facts come from the current record if there is one, else from the last cycle, else from
  // the bare number and position in the report. A removed drive skips the current records on
  // purpose.
  DriveFacts f;
  const PhysicalDriveRecord* d =
      r.change == DriveChange::kRemoved ? nullptr : FindDrive(db, r.drive);
  auto last = lastDrives_.find(r.drive);
  if (d) {
    f = Facts(db, *d);
    // A failed drive leaves its logical drive; the alert names it still.
    if (f.logicalDrive.empty() && last != lastDrives_.end() && last->second.serial == f.serial)
      f.logicalDrive = last->second.logicalDrive;
  } else if (last != lastDrives_.end()) {
    f = last->second;
  } else {
    f.number = std::to_string(r.drive);
    f.position = std::to_string(FromClientDriveCode(db, r.position));
  }
  Apply(f, a);
  // An inserted drive has no earlier state to tell, and a removed one has no new state.
  if (r.change != DriveChange::kInserted) a.oldState = DriveStateWord(r.previousState);
  if (r.change != DriveChange::kRemoved) a.newState = DriveStateWord(r.newState);
  // The name is empty when only the report's number was known, and the message then says, for
  // example, "Physical drive drive 7 removed".
  const std::string name = f.name.empty() ? "drive " + f.number : f.name;
  a.message = "Physical drive " + name + " " +
              (r.change == DriveChange::kState      ? "failed"
               : r.change == DriveChange::kInserted ? "inserted"
                                                    : "removed");
  if (r.change == DriveChange::kInserted) a.message += ". Status : " + a.newState;
  if (r.change == DriveChange::kRemoved && r.previousState == kDriveHotSpare)
    a.message += ": a hot spare is lost";
  if (!f.logicalDrive.empty())
    if (const LogicalDriveRecord* ld = FindLogicalDrive(db, uint32_t(std::stoul(f.logicalDrive))))
      ApplyLogicalDrive(db, *ld, a);
  Raise(std::move(a));
}

void AlertCenter::Translate(const ConfigDatabase& db, const LogicalDriveStateReport& r) {
  AlertEvent a;
  // Degraded, critical and either offline code are alerted whatever came before. Optimal is
  // alerted only as a recovery from another state, and any other state ends here without an alert.
  const uint32_t now = r.newState, before = r.previousState;
  if (now == kLogicalDriveDegraded) {
    a.kind = AlertKind::kArrayDegraded;
  } else if (now == kLogicalDriveCritical) {
    a.kind = AlertKind::kArrayCritical;
  } else if (IsOffline(now)) {
    a.kind = AlertKind::kArrayOffline;
  } else if (now == kLogicalDriveOptimal && before != kLogicalDriveOptimal) {
    a.kind = AlertKind::kArrayOptimal;
  } else {
    return;
  }
  a.logicalDrive = std::to_string(r.logicalDrive);
  a.oldState = ArrayStateName(before);
  a.newState = ArrayStateName(now);
  const LogicalDriveRecord* ld = FindLogicalDrive(db, r.logicalDrive);
  a.message =
      (ld ? LogicalDriveDisplayName(*ld) : "Logical Drive#" + a.logicalDrive) + " is " + a.newState;
  if (ld) ApplyLogicalDrive(db, *ld, a);
  Raise(std::move(a));
}

void AlertCenter::Translate(const ConfigDatabase& db, const OperationReport& r) {
  // A start taken over after a restart was told when it began.
  if (r.phase == OperationPhase::kStarted && r.takenOver) return;
  // Phase 3 with operation 1 gives row 10, "Consistency check completed". Both enums must keep the
  // order of the table, or alerts get the wrong kind and wording.
  const OperationRow& row = kOperations[3 * int(r.phase) + int(r.kind)];
  AlertEvent a;
  a.kind = row.kind;
  const LogicalDriveRecord* ld = FindLogicalDrive(db, r.logicalDrive);
  const PhysicalDriveRecord* target =
      r.target == kNoDrive ? nullptr : FindDriveByAddress(db, r.target);
  if (target) Apply(Facts(db, *target), a);
  // Set after Apply, which may have filled in the target drive's own logical drive; the number in
  // the report decides.
  a.logicalDrive = std::to_string(r.logicalDrive);
  if (ld) ApplyLogicalDrive(db, *ld, a);
  const std::string name = "Logical Drive#" + a.logicalDrive;
  // Replaces the kind from the table, so an operation whose end is unclear is not announced as
  // completed or aborted.
  if (r.resultUnknown) {
    a.kind = AlertKind::kOperationResultUnknown;
    a.message =
        std::string(kOperationWords[int(r.kind)]) + " on " + name + " ended, result unknown";
  } else {
    a.message = std::string(row.verb) + " on " + name;
  }
  if (target) a.message += ", target drive " + DriveSentenceName(db, *target);
  const bool completed = r.phase == OperationPhase::kCompleted;
  // Error counts are added for rebuilds and checks only, mismatch counts for checks only. A check
  // might end in ", 0 errors, 3 mismatches".
  if (completed && r.kind != OperationKind::kInitialization) {
    a.message += ", " + std::to_string(r.errors) + " errors";
    if (r.kind == OperationKind::kCheck)
      a.message += ", " + std::to_string(r.mismatches) + " mismatches";
  }
  AlertEvent mismatches;
  if (completed && r.kind == OperationKind::kCheck && r.mismatches > 0) {
    // Copied before the first alert is moved away, so the second one keeps its drive and array
    // fields. Its kind then serves as the mark that there is a second alert to raise.
    mismatches = a;
    mismatches.kind = AlertKind::kCheckMismatches;
    mismatches.mismatches = std::to_string(r.mismatches);
    mismatches.corrected = r.corrected ? "yes" : "no";
    mismatches.message =
        "Consistency check of " + name + " found " + mismatches.mismatches +
        (r.corrected ? " mismatches and corrected them" : " mismatches, not corrected");
  }
  Raise(std::move(a));
  if (mismatches.kind == AlertKind::kCheckMismatches) Raise(std::move(mismatches));
}

// Runs once, in the first cycle, for trouble that already existed and so may have no event in the
// ring. These alerts are always mailed, whatever severity is configured.
void AlertCenter::ReportAtStart(const ConfigDatabase& db) {
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (ld.kind == SPARE_POOL_KIND || ld.state == kLogicalDriveOptimal) continue;
    AlertEvent a;
    // States other than degraded and critical are raised under the offline kind, while newState
    // and the message carry the state's own name.
    a.kind = ld.state == kLogicalDriveDegraded   ? AlertKind::kArrayDegraded
             : ld.state == kLogicalDriveCritical ? AlertKind::kArrayCritical
                                                 : AlertKind::kArrayOffline;
    a.logicalDrive = std::to_string(ld.number);
    if (ld.controller) a.controller = std::to_string(ld.controller->number);
    a.newState = ArrayStateName(ld.state);
    ApplyLogicalDrive(db, ld, a);
    a.message = LogicalDriveDisplayName(ld) + " is " + a.newState + " at start";
    a.alreadyLogged = false;
    a.alwaysMail = true;
    Raise(std::move(a));
  }
  for (const PhysicalDriveRecord& d : db.physicalDriveList) {
    const DriveFacts f = Facts(db, d);
    if (d.state == kDriveFailed) {
      AlertEvent a;
      a.kind = AlertKind::kDriveFailed;
      Apply(f, a);
      a.newState = DriveStateWord(d.state);
      a.message = "Physical drive " + f.name + " is Failed at start";
      a.alreadyLogged = false;
      a.alwaysMail = true;
      Raise(std::move(a));
    }
    // Tested apart from the failed state, so a drive with both troubles raises two alerts.
    if (SmartFailed(d)) {
      AlertEvent a;
      a.kind = AlertKind::kSmartError;
      Apply(f, a);
      a.message = "Physical drive " + f.name + " reports a SMART error at start";
      a.alreadyLogged = false;
      a.alwaysMail = true;
      Raise(std::move(a));
    }
  }
}

void AlertCenter::FollowSmart(const ConfigDatabase& db, bool report) {
  std::set<std::string> now;
  for (const PhysicalDriveRecord& d : db.physicalDriveList) {
    if (!SmartFailed(d)) continue;
    const DriveFacts f = Facts(db, d);
    // The serial is part of the key, so a replacement in the same slot that also reports an error
    // is alerted as a new drive.
    const std::string key = f.controller + "/" + f.position + "/" + f.serial;
    now.insert(key);
    if (!report || smartErrors_.count(key)) continue;
    AlertEvent a;
    a.kind = AlertKind::kSmartError;
    Apply(f, a);
    a.message = "Physical drive " + f.name + " reports a SMART error";
    Raise(std::move(a));
  }
  // Replacing the set forgets drives whose error has gone, so an error that comes back is alerted
  // again.
  smartErrors_ = std::move(now);
}

void AlertCenter::FollowSpares(const ConfigDatabase& db) {
  // One hot spare anywhere in the list is enough to keep all arrays quiet, whichever controller it
  // belongs to.
  bool spare = false;
  for (const PhysicalDriveRecord& d : db.physicalDriveList)
    spare = spare || d.state == kDriveHotSpare;
  // A stopped rebuild leaves its target in the logical drive, waiting for
  // the next rebuild: no spare is missing there.
  auto hasTarget = [](const LogicalDriveRecord& ld) {
    for (const DriveLink& m : ld.members)
      if (m.drive && m.drive->state == kDriveRebuilding) return true;
    return false;
  };
  std::set<uint32_t> now;
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if ((ld.kind != kKindRaid1 && ld.kind != kKindRaid10) || ld.state != kLogicalDriveDegraded ||
        ld.rebuildRunning != 0 || spare || hasTarget(ld))
      continue;
    // Recorded before the check against the last cycle, so a mirror that stays without a spare
    // remains in the set and is not alerted every cycle.
    now.insert(ld.number);
    if (withoutSpare_.count(ld.number)) continue;
    AlertEvent a;
    a.kind = AlertKind::kNoSpare;
    a.logicalDrive = std::to_string(ld.number);
    if (ld.controller) a.controller = std::to_string(ld.controller->number);
    ApplyLogicalDrive(db, ld, a);
    a.message = LogicalDriveDisplayName(ld) + " is Degraded and no hot spare is left to rebuild it";
    a.alreadyLogged = false;
    Raise(std::move(a));
  }
  // A mirror that recovered, started a rebuild or got a spare drops out here, and is alerted anew
  // if it falls back.
  withoutSpare_ = std::move(now);
}

// Lists every logical drive outside the spare pool, optimal ones too, but only the physical drives
// in trouble. A drive that is both failed and in SMART error is listed as Failed.
std::string AlertCenter::Summary(const ConfigDatabase& db, bool* wrong) const {
  std::string text;
  *wrong = false;
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (ld.kind == SPARE_POOL_KIND) continue;
    if (ld.state != kLogicalDriveOptimal) *wrong = true;
    text += ArrayDetails(db, ld) + "\n";
  }
  for (const PhysicalDriveRecord& d : db.physicalDriveList) {
    if (d.state != kDriveFailed && !SmartFailed(d)) continue;
    *wrong = true;
    text += "Physical drive " + DriveSentenceName(db, d) + ": " +
            (d.state == kDriveFailed ? "Failed" : "SMART error") + "\n";
  }
  return text;
}

void AlertCenter::FollowDaily(const ConfigDatabase& db) {
  if (!config_.daily) return;
  bool wrong = false;
  std::string summary = Summary(db, &wrong);
  const int64_t now = Now();
  if (!wrong) {
    // Back to 0, so the next trouble starts a full day of its own.
    dailyFrom_ = 0;
    return;
  }
  if (dailyFrom_ == 0) {
    dailyFrom_ = now;  // the event itself was alerted just now
    return;
  }
  // Trouble first seen at second 1000 gives its first summary once the clock reaches 87400, and
  // the next a day after that one was sent.
  if (now - dailyFrom_ < kDay) return;
  dailyFrom_ = now;
  AlertEvent a;
  a.kind = AlertKind::kDailySummary;
  a.message = "Daily summary: not every logical drive is optimal";
  a.details = summary;
  a.alreadyLogged = false;
  a.alwaysMail = true;
  Raise(std::move(a));
}

}  // namespace orvik
