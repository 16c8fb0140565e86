/*
 * Finds the one drive a command-line name means and builds the texts that name drives and slots in
 * messages. ResolveDrive tests each drive of the snapshot against the parsed name and accepts only
 * a single match. Matching, naming and the list of known positions all go through BarePosition, so
 * a controller suffix added by the daemon changes none of them.
 */
#include "client/drive_names.h"

#include <strings.h>

#include "client/text_format.h"
#include "protocol/display_texts.h"

namespace orvik {
namespace {

bool Fits(const DriveView& d, const DriveName& name) {
  // A controller prefix narrows any kind of name, a plain number included.
  if (name.controller && d.controller != *name.controller) return false;
  switch (name.kind) {
    case DriveName::Kind::kNumber:
      return d.number == name.number;
    case DriveName::Kind::kSerial:
      // Without the check for empty text, an empty name would fit each drive that reports no
      // serial.
      return !name.text.empty() &&
             strcasecmp(TrimmedSerial(d.serial).c_str(), name.text.c_str()) == 0;
    case DriveName::Kind::kPort:
      return BarePosition(d.position) == "PORT # " + std::to_string(name.number);
    case DriveName::Kind::kPosition:
      return LabelMatchKey(BarePosition(d.position)) == LabelMatchKey(name.text);
  }
  return false;
}

}  // namespace

std::string BarePosition(const std::string& positionText) {
  // "PORT # 2(Controller#1)" is cut at the bracket to "PORT # 2"; a text without the suffix comes
  // back whole.
  const size_t at = positionText.find("(Controller#");
  return at == std::string::npos ? positionText : positionText.substr(0, at);
}

std::string SlotName(const DriveView& d) {
  const std::string label = BarePosition(d.position);
  return label.empty() ? "controller " + std::to_string(d.controller)
                       : StableDriveName(d.controller, label);
}

std::string DriveDisplayName(const DriveView& d, bool withSerial) {
  const std::string label = BarePosition(d.position);
  std::string slot = SlotName(d);
  if (withSerial && !label.empty())
    slot = StableDriveNameWithSerial(d.controller, label, TrimmedSerial(d.serial));
  return d.name + " at " + slot;
}

std::string FailedDriveAdvice(const std::string& drive) {
  return "A failed drive stays failed: replace the disk in its slot (the new one shows as "
         "Ready), then \"orvikctl spare " +
         drive + "\" makes it a hot spare, onto which a degraded logical drive rebuilds";
}

const DriveView* ResolveDrive(const std::vector<DriveView>& drives, const DriveName& name,
                              std::string& error) {
  const DriveView* found = nullptr;
  int count = 0;
  for (const DriveView& d : drives)
    if (Fits(d, name)) {
      // Counting goes on after the first match, so that an ambiguous name is refused instead of
      // silently taking the first drive.
      if (!found) found = &d;
      ++count;
    }
  if (count == 1) return found;
  if (count == 0) {
    error = "the daemon knows no such drive";
    if (name.kind == DriveName::Kind::kPosition || name.kind == DriveName::Kind::kPort) {
      std::string labels;
      for (const DriveView& d : drives) {
        // The quotes belong to the search key: "PORT # 1" with its closing quote is not found
        // inside "PORT # 10", so only true repeats are dropped.
        const std::string label = "\"" + BarePosition(d.position) + "\"";
        if ((!name.controller || d.controller == *name.controller) &&
            labels.find(label) == std::string::npos)
          labels += (labels.empty() ? "" : ", ") + label;
      }
      if (!labels.empty()) error += "; its drives sit at " + labels;
    }
  } else {
    error = "several drives fit; put controller:C/ before the name";
  }
  return nullptr;
}

}  // namespace orvik
