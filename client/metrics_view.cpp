/*
 * Renders an array snapshot, or the failure to get one, as Prometheus exposition text.
 * RenderMetrics and RenderFailedMetrics each fill one Exposition through the section helpers and
 * take its text at the end. The format wants the samples of a family in one group below its HELP
 * and TYPE lines, so the helpers walk the array again for each family instead of once per drive. A
 * state becomes a set of samples, 1 for the current one and 0 for the rest. ScrapeFailureReason
 * decides which kind of failure page is written.
 */
#include "client/metrics_view.h"

#include <cctype>
#include <utility>
#include <vector>

#include "client/console_options.h"
#include "client/drive_names.h"
#include "client/status_view.h"
#include "database/records.h"
#include "protocol/display_texts.h"

namespace orvik {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The states a stateset lists, by the daemon's own texts ("Hot Spare" ->
// "hot_spare"); any other code counts as "other".
constexpr uint32_t kLogicalDriveStates[] = {kLogicalDriveOptimal, kLogicalDriveCritical,
                                            kLogicalDriveDegraded, kLogicalDriveOffline};
// Each entry adds one sample per drive and stops its code from counting as "other". Its text must
// give a slug no other entry has, or two samples would carry the same labels.
constexpr uint32_t kDriveStates[] = {kDriveOnline,     kDriveCritical, kDriveFailed, kDriveHotSpare,
                                     kDriveRebuilding, kDriveOffline,  kDriveReady};
constexpr uint8_t kSmartStates[] = {4, 2, 5};  // "Ok", "Disabled", "Error"
constexpr RunningOperation kOperations[] = {RunningOperation::kRebuild, RunningOperation::kCheck,
                                            RunningOperation::kInitialization};

// Lowercases letters and turns each run of other characters into one underscore, with none at
// either end: " Hot - Spare " gives "hot_spare". Text without letters or digits gives an empty
// string.
std::string Slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The cast matters because isalnum and tolower are undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::string LogicalDriveStateSlug(uint32_t state) {
  // The table holds just one offline code. Without this folding the second one would be reported
  // as "other".
  if (state == kLogicalDriveOffline15) state = kLogicalDriveOffline;
  for (uint32_t s : kLogicalDriveStates)
    if (s == state) {
      // The text function takes a whole record, so a temporary one carries the state to it.
      LogicalDriveRecord r;
      r.state = s;
      return Slug(LogicalDriveStateText(r));
    }
  return "other";
}

std::string DriveStateSlug(uint32_t state) {
  for (uint32_t s : kDriveStates)
    if (s == state) return Slug(DriveStateText(s));
  return "other";
}

// Collects the page in one string. Callers must write a family before its samples. Names and help
// go in as given, while label values are escaped, so drive texts belong in labels.
class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const char* name, const Labels& labels, double value) {
    out_ += name;
    if (!labels.empty()) {
      out_ += "{";
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i) out_ += ",";
        out_ += labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
      }
      out_ += "}";
    }
    char buffer[40];
    // 17 significant digits let a double be read back exactly: 1 prints as 1, and 0.4 as
    // 0.40000000000000002. The longest result still fits the buffer.
    std::snprintf(buffer, sizeof buffer, " %.17g\n", value);
    out_ += buffer;
  }
  // Moves the text out, so this is the last call on an object.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Takes the labels by value and returns the extended copy, so calls can be nested and the caller's
// own set stays unchanged.
Labels With(Labels base, const char* name, std::string value) {
  base.emplace_back(name, std::move(value));
  return base;
}

Labels LogicalDriveLabels(const LogicalDriveView& ld) {
  // Without a controller the value is empty, which Prometheus treats like an absent label.
  return {{"controller", ld.controller ? std::to_string(*ld.controller) : ""},
          {"logical_drive", std::to_string(ld.number)}};
}

// By position, not number: the number moves when a drive is pulled, the
// slot does not. The serial is in orvik_drive_info.
Labels DriveLabels(const DriveView& d) {
  return {{"controller", std::to_string(d.controller)}, {"position", BarePosition(d.position)}};
}

// Being a double, it makes the size products floating point: 1024 KiB becomes 1048576 bytes, exact
// up to 2^53.
constexpr double kKiB = 1024.0;

void ControllerMetrics(Exposition& e, const ArraySnapshot& a) {
  e.Family("orvik_controller_info", "gauge", "Controllers the daemon manages (always 1).");
  for (const ControllerView& c : a.controllers)
    e.Sample("orvik_controller_info",
             {{"controller", std::to_string(c.number)},
              {"type", c.type},
              {"bus", c.bus},
              {"version", c.version}},
             1);
}

// Spare pools are not skipped here, unlike in the health assessment. The kind metric lets a query
// filter them out.
void LogicalDriveMetrics(Exposition& e, const ArraySnapshot& a) {
  e.Family("orvik_logical_drive_info", "gauge",
           "Logical drives (always 1), with name and RAID kind.");
  for (const LogicalDriveView& ld : a.logicalDrives)
    e.Sample("orvik_logical_drive_info",
             With(With(LogicalDriveLabels(ld), "name", ld.name), "raid", ld.raid), 1);
  e.Family("orvik_logical_drive_kind", "gauge",
           "RAID kind code: 0 none, 1 RAID 0, 2 RAID 1, 3 RAID 10, 4 span, 5 stripe span, 8 "
           "spare pool.");
  for (const LogicalDriveView& ld : a.logicalDrives)
    e.Sample("orvik_logical_drive_kind", LogicalDriveLabels(ld), ld.kind);
  e.Family("orvik_logical_drive_state", "gauge",
           "1 for the logical drive's current state, 0 for the others.");
  for (const LogicalDriveView& ld : a.logicalDrives) {
    // Four listed states plus "other" make five samples per logical drive. The slugs are compared,
    // not the codes, so both offline codes set the same sample.
    const std::string current = LogicalDriveStateSlug(ld.status.state);
    for (uint32_t s : kLogicalDriveStates) {
      const std::string slug = LogicalDriveStateSlug(s);
      e.Sample("orvik_logical_drive_state", With(LogicalDriveLabels(ld), "state", slug),
               slug == current);
    }
    e.Sample("orvik_logical_drive_state", With(LogicalDriveLabels(ld), "state", "other"),
             current == "other");
  }
  // The raw number keeps apart what the slugs merge, such as 3 and 15, and shows which code hides
  // behind "other".
  e.Family("orvik_logical_drive_state_code", "gauge",
           "State code: 0 optimal, 1 critical, 2 degraded, 3 and 15 offline.");
  for (const LogicalDriveView& ld : a.logicalDrives)
    e.Sample("orvik_logical_drive_state_code", LogicalDriveLabels(ld), ld.status.state);
  e.Family("orvik_logical_drive_size_bytes", "gauge", "Size of the logical drive.");
  for (const LogicalDriveView& ld : a.logicalDrives)
    e.Sample("orvik_logical_drive_size_bytes", LogicalDriveLabels(ld), ld.sizeKiB * kKiB);
  e.Family("orvik_logical_drive_operation", "gauge",
           "1 for the background operation running on the logical drive (rebuild, check, "
           "initialization), 0 for the others.");
  for (const LogicalDriveView& ld : a.logicalDrives)
    for (RunningOperation op : kOperations)
      e.Sample("orvik_logical_drive_operation",
               With(LogicalDriveLabels(ld), "operation", OperationName(op)),
               ld.status.operation == op);
  e.Family("orvik_logical_drive_operation_progress_ratio", "gauge",
           "Progress of the running background operation, 0 to 1 (0 when none runs).");
  for (const LogicalDriveView& ld : a.logicalDrives) {
    // An empty operation name means nothing runs. Progress left over from an earlier operation
    // then counts as 0. While one runs, 40 gives 0.4 and anything above 100 gives 1.
    const bool running = !OperationName(ld.status.operation).empty();
    const double ratio =
        running ? (ld.status.progress > 100 ? 100 : ld.status.progress) / 100.0 : 0;
    e.Sample("orvik_logical_drive_operation_progress_ratio", LogicalDriveLabels(ld), ratio);
  }
  e.Family("orvik_logical_drive_operation_remaining_seconds", "gauge",
           "Estimated time left of the running background operation (absent without estimate).");
  // A negative value means no estimate. The sample is left out, since -1 would be read as a real
  // duration.
  for (const LogicalDriveView& ld : a.logicalDrives)
    if (!OperationName(ld.status.operation).empty() && ld.status.secondsRemaining >= 0)
      e.Sample("orvik_logical_drive_operation_remaining_seconds", LogicalDriveLabels(ld),
               ld.status.secondsRemaining);
}

void DriveMetrics(Exposition& e, const ArraySnapshot& a) {
  e.Family("orvik_drive_info", "gauge",
           "Physical drives (always 1) by the name that stays with the slot, controller and "
           "position as name=\"controller 0 PORT # 2\"; drive is the daemon's number, which "
           "moves when drives come and go.");
  for (const DriveView& d : a.drives) {
    // Model, serial and the daemon's number appear only in this family. After a disk swap this
    // series changes, while the state and error series of the slot keep their labels. Queries join
    // them on controller and position.
    Labels l = DriveLabels(d);
    l.emplace_back("drive", std::to_string(d.number));
    l.emplace_back("logical_drive", d.logicalDrive ? std::to_string(*d.logicalDrive) : "");
    l.emplace_back("model", d.model);
    l.emplace_back("serial", d.serial);
    l.emplace_back("firmware", d.firmware);
    l.emplace_back("name", SlotName(d));
    e.Sample("orvik_drive_info", l, 1);
  }
  e.Family("orvik_drive_state", "gauge", "1 for the drive's current state, 0 for the others.");
  for (const DriveView& d : a.drives) {
    const std::string current = DriveStateSlug(d.state);
    for (uint32_t s : kDriveStates) {
      const std::string slug = DriveStateSlug(s);
      e.Sample("orvik_drive_state", With(DriveLabels(d), "state", slug), slug == current);
    }
    e.Sample("orvik_drive_state", With(DriveLabels(d), "state", "other"), current == "other");
  }
  e.Family("orvik_drive_state_code", "gauge",
           "State code: 0 online, 1 critical, 2 failed, 13 hot spare, 14 rebuilding, 15 offline, "
           "255 ready.");
  for (const DriveView& d : a.drives) e.Sample("orvik_drive_state_code", DriveLabels(d), d.state);
  e.Family("orvik_drive_smart_state", "gauge",
           "1 for the drive's SMART state (ok, disabled, error, not_supported), 0 for the others.");
  for (const DriveView& d : a.drives) {
    // Failure is decided on the full state value before it is narrowed to a byte. "error" must
    // equal the slug of the table's 5, or no sample would be 1 for a failed drive.
    const std::string current =
        SmartFailed(d.smartState) ? "error" : Slug(SmartStateText(uint8_t(d.smartState)));
    for (uint8_t s : kSmartStates) {
      const std::string slug = Slug(SmartStateText(s));
      e.Sample("orvik_drive_smart_state", With(DriveLabels(d), "smart", slug), slug == current);
    }
    // The text for 0xFF supplies the fourth slug. There is no "other" here, so a state whose text
    // matches none of the four leaves all samples at 0.
    const std::string unsupported = Slug(SmartStateText(0xFF));
    e.Sample("orvik_drive_smart_state", With(DriveLabels(d), "smart", unsupported),
             current == unsupported);
  }
  e.Family("orvik_hot_spares", "gauge", "Hot spares ready to take over, per controller.");
  for (const ControllerView& c : a.controllers)
    e.Sample("orvik_hot_spares", {{"controller", std::to_string(c.number)}}, a.HotSpares(c.number));
  e.Family("orvik_drive_size_bytes", "gauge", "Capacity of the drive.");
  for (const DriveView& d : a.drives)
    e.Sample("orvik_drive_size_bytes", DriveLabels(d), d.sizeKiB * kKiB);
  e.Family("orvik_drive_media_errors", "gauge", "Media errors in the drive's error log.");
  for (const DriveView& d : a.drives)
    e.Sample("orvik_drive_media_errors", DriveLabels(d), d.mediaErrors);
  // An absent count writes no sample, while a count of 0 is still written, so "no log" and "no bad
  // blocks" stay distinct.
  e.Family("orvik_drive_bad_blocks", "gauge",
           "Entries in the drive's bad-block log (absent when the controller keeps none).");
  for (const DriveView& d : a.drives)
    if (d.badBlocks) e.Sample("orvik_drive_bad_blocks", DriveLabels(d), *d.badBlocks);
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else if (u < 0x20 || u >= 0x7F)  // the driver's texts are ASCII; anything else is damage
      out += '?';
    else
      out += c;
  }
  return out;
}

namespace {

void BuildInfo(Exposition& e, const std::string& daemonVersion) {
  e.Family("orvik_build_info", "gauge", "Version of orvikctl and of the daemon (always 1).");
  e.Sample("orvik_build_info", {{"version", ConsoleVersion()}, {"daemon_version", daemonVersion}},
           1);
}

// Writes all three reasons each time, so a series drops back to 0 after a good scrape instead of
// vanishing. Null means no failure.
void ScrapeErrors(Exposition& e, const char* failed) {
  e.Family("orvik_scrape_error", "gauge",
           "1 when a daemon was there but the scrape failed: refused (not admitted, or at its "
           "connection limit), timeout, closed (mid-scrape); orvik_up is then absent.");
  // The null test must come first, since a std::string cannot be built from a null pointer.
  for (const char* reason : {"refused", "timeout", "closed"})
    e.Sample("orvik_scrape_error", {{"reason", reason}}, failed && std::string(failed) == reason);
}

// A textfile is served until it is replaced, so this time shows how old the other values are.
void ScrapeTime(Exposition& e, time_t now) {
  e.Family("orvik_scrape_timestamp_seconds", "gauge", "When orvikctl read the daemon.");
  e.Sample("orvik_scrape_timestamp_seconds", {}, double(now));
}

}  // namespace

// The same status can mean two things: a bad reply while opening gives "refused", but later in the
// scrape "closed".
const char* ScrapeFailureReason(ClientStatus status, bool opening) {
  switch (status) {
    case ClientStatus::kConnectFailed:
    case ClientStatus::kNotConnected:
      return nullptr;
    case ClientStatus::kTimeout:
      return "timeout";
    case ClientStatus::kClosed:
    case ClientStatus::kBadReply:
      return opening ? "refused" : "closed";
    // These two leave the switch and are reported as "closed", as is a value with no case here.
    case ClientStatus::kIoError:
    case ClientStatus::kOk:
      break;
  }
  return "closed";
}

std::string RenderFailedMetrics(const char* reason, time_t now) {
  Exposition e;
  // Only a null reason writes orvik_up 0. With a reason, the error family alone tells of the
  // failure.
  if (!reason) {
    e.Family("orvik_up", "gauge", "1 when the Orvik daemon answered, 0 when none did.");
    e.Sample("orvik_up", {}, 0);
  }
  ScrapeErrors(e, reason);
  BuildInfo(e, "");
  ScrapeTime(e, now);
  return e.Take();
}

std::string RenderMetrics(const ArraySnapshot& a, time_t now) {
  Exposition e;
  e.Family("orvik_up", "gauge", "1 when the Orvik daemon answered, 0 when none did.");
  e.Sample("orvik_up", {}, 1);
  ScrapeErrors(e, nullptr);
  BuildInfo(e, a.daemonVersion);
  ScrapeTime(e, now);
  e.Family("orvik_driver_up", "gauge", "1 while the daemon's driver answers, else 0.");
  e.Sample("orvik_driver_up", {}, a.driver.answering);
  e.Family("orvik_events_total", "counter",
           "Events the daemon posted since it started (its event counter).");
  // Starts over when the daemon restarts, which Prometheus functions such as rate() expect of a
  // counter.
  e.Sample("orvik_events_total", {}, a.eventCounter);
  ControllerMetrics(e, a);
  LogicalDriveMetrics(e, a);
  DriveMetrics(e, a);
  return e.Take();
}

}  // namespace orvik
