/*
 * Turns an array snapshot into fault bits with matching problem texts, then condenses both into a
 * Nagios code and a single summary line. AssessHealth looks at the driver, the logical drives and
 * the physical drives in that order. It adds a text whenever it sets a bit, so an empty problem
 * list and zero bits mean the same thing. NagiosLine depends on that, taking its status word from
 * the bits and its wording from the list.
 */
#include "client/health.h"

#include "client/drive_names.h"
#include "client/text_format.h"
#include "database/records.h"

namespace orvik {

HealthReport AssessHealth(const ArraySnapshot& a, bool utc) {
  HealthReport h;
  if (!a.driver.answering) {
    h.bits |= kHealthDriverLost;
    h.problems.push_back("driver not answering since " + TimeText(time_t(a.driver.since), utc));
  }
  for (const LogicalDriveView& ld : a.logicalDrives) {
    if (ld.kind == SPARE_POOL_KIND) continue;
    const uint32_t state = ld.status.state;
    if (state == kLogicalDriveOffline || state == kLogicalDriveOffline15) {
      h.bits |= kHealthOffline;
      h.problems.push_back(ld.name + " Offline");
    } else if (state == kLogicalDriveDegraded || state == kLogicalDriveCritical) {
      h.bits |= kHealthDegraded;
      h.problems.push_back(ld.name + (state == kLogicalDriveDegraded ? " Degraded" : " Critical"));
    }
  }
  for (const DriveView& d : a.drives) {
    const std::string name = DriveDisplayName(d, false);
    if (d.state == kDriveFailed) {
      h.bits |= kHealthDriveFailed;
      h.problems.push_back(name + " Failed");
    }
    // Tested apart from the state: a failed drive that also reports a SMART error sets 32 + 64 =
    // 96 and adds two texts.
    if (SmartFailed(d.smartState)) {
      h.bits |= kHealthSmartError;
      h.problems.push_back(name + " SMART Error");
    }
  }
  return h;
}

int NagiosCode(int bits) {
  // The critical bits are tested first, so 8 + 16 = 24 is critical although it also holds a
  // warning bit.
  if (bits & (kHealthOffline | kHealthDriverLost)) return kNagiosCritical;
  return bits ? kNagiosWarning : kNagiosOk;
}

const char* NagiosWord(int code) {
  switch (code) {
    case kNagiosOk:
      return "OK";
    case kNagiosWarning:
      return "WARNING";
    case kNagiosCritical:
      return "CRITICAL";
    default:
      return "UNKNOWN";
  }
}

std::string NagiosLine(const ArraySnapshot& a, const HealthReport& h) {
  std::string line = std::string("ORVIK ") + NagiosWord(NagiosCode(h.bits)) + " - ";
  if (h.problems.empty()) {
    size_t lds = 0;
    for (const LogicalDriveView& ld : a.logicalDrives)
      if (ld.kind != SPARE_POOL_KIND) ++lds;
    return line + std::to_string(lds) + (lds == 1 ? " logical drive" : " logical drives") +
           " optimal, " + std::to_string(a.drives.size()) +
           (a.drives.size() == 1 ? " drive" : " drives");
  }
  for (size_t i = 0; i < h.problems.size(); ++i) line += (i ? "; " : "") + h.problems[i];
  return line;
}

}  // namespace orvik
