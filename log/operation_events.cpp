/*
 * Builds the 11-byte event bodies, posts them, and composes the text logged when a check or
 * rebuild starts. Bodies begin zeroed with the type in byte 0, so bytes an event does not use go
 * out as 0. The Post functions encode a report and give the ring both the bytes and the report,
 * the latter for the observer alone. For the start text, drive pairs are collected into two lists
 * of limited length, which are then joined into one message.
 */
#include "log/operation_events.h"

#include <algorithm>
#include <cctype>

#include "common/bytes.h"
#include "log/message_log.h"

namespace orvik {
namespace {

EventBody Body(EventType type) {
  EventBody b{};
  b[0] = type;
  return b;
}

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 may have.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

const char* OperationWord(char operation) {
  // A letter other than C reads as a rebuild, the same split LogOperationStart makes for the
  // event.
  return operation == 'C' ? "Check Consistency" : "Rebuilding";
}

}  // namespace

EventBody MakeOperationEvent(OperationKind op, OperationPhase phase, uint32_t logicalDrive,
                             uint8_t source, uint8_t target, uint16_t errors, uint16_t mismatches) {
  EventBody b = Body(EVENT_OPERATION);
  // Phase and kind share one byte, three codes to a phase: phase 1 with kind 2 gives 5. The codes
  // stay distinct only while kind values are below 3.
  b[1] = uint8_t(3 * uint8_t(phase) + uint8_t(op));
  // A rebuild is reported without a logical drive number; for other kinds the low 8 bits are kept.
  b[2] = op == OperationKind::kRebuild ? kNoDrive : uint8_t(logicalDrive);
  bool init = op == OperationKind::kInitialization;
  b[3] = init ? kNoDrive : source;
  b[4] = init ? kNoDrive : target;
  // The counts go out just for a completed operation that is not an initialization, errors from b5
  // and mismatches from b7. Otherwise these bytes stay 0.
  if (phase == OperationPhase::kCompleted && !init) {
    StoreU16(&b[5], errors);
    StoreU16(&b[7], mismatches);
  }
  return b;
}

EventBody MakeOperationEvent(const OperationReport& r) {
  return MakeOperationEvent(r.kind, r.phase, r.logicalDrive, r.source, r.target, r.errors,
                            r.mismatches);
}

void PostOperationEvent(EventRing& ring, const OperationReport& report) {
  // The observer receives a pointer to this local, valid until PostEvent returns; an observer that
  // needs the report later must copy it.
  const EventReport told{report};
  ring.PostEvent(MakeOperationEvent(report), &told);
}

EventBody MakeLogicalDriveStateEvent(uint32_t logicalDrive, uint32_t newState,
                                     uint32_t previousState) {
  EventBody b = Body(EVENT_LOGICAL_DRIVE);
  b[1] = uint8_t(logicalDrive);
  b[2] = uint8_t(newState);
  b[3] = uint8_t(previousState);
  return b;
}

EventBody MakeLogicalDriveDeletedEvent(uint32_t logicalDrive, uint32_t stateBefore) {
  EventBody b = Body(EVENT_LOGICAL_DRIVE);
  b[1] = uint8_t(logicalDrive);
  b[2] = 4;
  b[3] = uint8_t(stateBefore);
  // A plain state event leaves b5 at 0, so this byte is what tells a deletion from a drive that
  // merely changed to state 4.
  b[5] = 4;
  return b;
}

EventBody MakeConfigurationEvent(ConfigurationChange change, uint32_t logicalDrivesAfter) {
  EventBody b = Body(EVENT_LOGICAL_DRIVE);
  // Three drives give 2, the highest number when counting from 0. None gives 0, the same as one
  // drive, because subtracting from 0 would wrap and be stored as 255.
  b[1] = logicalDrivesAfter == 0 ? 0 : uint8_t(logicalDrivesAfter - 1);
  b[3] = change == ConfigurationChange::kAdded ? 3 : 0;
  b[5] = uint8_t(change);
  return b;
}

EventBody MakePhysicalDriveStateEvent(uint32_t drive, uint8_t position, uint32_t newState,
                                      uint32_t previousState) {
  EventBody b = Body(EVENT_PHYSICAL_DRIVE);
  b[1] = uint8_t(drive);
  b[2] = position;
  b[3] = uint8_t(newState);
  b[4] = uint8_t(previousState);
  return b;
}

EventBody MakePhysicalDriveInsertedEvent(uint32_t drive, uint8_t position, uint32_t state) {
  // An inserted drive has no earlier state, so kNoDrive fills that place; a removal does the same
  // with the new state. b5 tells the three events apart: 0 for a state change, 1 inserted, 2
  // removed.
  EventBody b = MakePhysicalDriveStateEvent(drive, position, state, kNoDrive);
  b[5] = 1;
  return b;
}

EventBody MakePhysicalDriveRemovedEvent(uint32_t drive, uint8_t position, uint32_t previousState) {
  EventBody b = MakePhysicalDriveStateEvent(drive, position, kNoDrive, previousState);
  b[5] = 2;
  return b;
}

EventBody MakeLogicalDriveStateEvent(const LogicalDriveStateReport& r) {
  return MakeLogicalDriveStateEvent(r.logicalDrive, r.newState, r.previousState);
}

EventBody MakeDriveChangeEvent(const DriveChangeReport& r) {
  switch (r.change) {
    case DriveChange::kInserted:
      return MakePhysicalDriveInsertedEvent(r.drive, r.position, r.newState);
    case DriveChange::kRemoved:
      return MakePhysicalDriveRemovedEvent(r.drive, r.position, r.previousState);
    // Leaves the switch for the plain state event below, which is also where a value outside the
    // listed ones ends up.
    case DriveChange::kState:
      break;
  }
  return MakePhysicalDriveStateEvent(r.drive, r.position, r.newState, r.previousState);
}

void PostDriveChangeEvent(EventRing& ring, const DriveChangeReport& report) {
  const EventReport told{report};
  ring.PostEvent(MakeDriveChangeEvent(report), &told);
}

void PostLogicalDriveStateEvent(EventRing& ring, const LogicalDriveStateReport& report) {
  const EventReport told{report};
  ring.PostEvent(MakeLogicalDriveStateEvent(report), &told);
}

EventBody MakeDriveErrorsEvent(uint32_t drive, uint32_t count) {
  EventBody b = Body(EVENT_DRIVE_ERRORS);
  b[1] = uint8_t(drive);
  // The count fills b2 to b5 at full width, while the drive number keeps only its low 8 bits.
  StoreU32(&b[2], count);
  return b;
}

EventBody MakeSettingsRefusedEvent(SettingsChange change) {
  EventBody b = Body(EVENT_SETTINGS);
  b[1] = 1;
  b[2] = uint8_t(change);
  return b;
}

uint8_t DrivePositionCode(uint32_t channel, uint32_t device) {
  // Any nonzero channel adds 2 and any nonzero device adds 1, so the code runs from 0 to 3:
  // channel 1 with device 0 gives 2.
  return uint8_t((channel != 0 ? 2 : 0) + (device != 0 ? 1 : 0));
}

uint32_t ToClientDriveCode(uint32_t firstControllerBusType, uint32_t code) {
  // Codes are translated for bus type 1 alone, where 1 becomes 4 and 3 becomes 6; other codes pass
  // unchanged.
  if (firstControllerBusType != 1) return code;
  if (code == 1) return 4;
  if (code == 3) return 6;
  return code;
}

uint32_t FromClientDriveCode(uint32_t firstControllerBusType, uint32_t code) {
  // The reverse of ToClientDriveCode, and the two must be changed together. Under bus type 1 the
  // round trip holds for codes other than 4 and 6, which share their client code with 1 and 3.
  if (firstControllerBusType != 1) return code;
  if (code == 4) return 1;
  if (code == 6) return 3;
  return code;
}

bool OperationStartText::AddPair(std::string_view source, std::string_view target) {
  // Each list keeps room for its terminating NUL.
  auto fits = [](const std::string& list, std::string_view name) {
    // The added 1 is the space that follows the name.
    return list.size() + name.size() + 1 <= kListBuffer - 1;
  };
  // Both lists are tested before either grows, so they keep the same number of names. One refusal
  // closes the text for good: a shorter pair offered later is refused too, so the message lists
  // the first pairs without a gap.
  if (full_ || !fits(sources_, source) || !fits(targets_, target)) {
    full_ = true;
    return false;
  }
  sources_.append(source).push_back(' ');
  targets_.append(target).push_back(' ');
  return true;
}

// Drops the space that AddPair leaves after the last name.
std::string OperationStartText::sources() const { return TrimRight(sources_); }
std::string OperationStartText::targets() const { return TrimRight(targets_); }

std::string OperationStartText::Message(char operation) const {
  return std::string(OperationWord(operation)) + " Source drive " + sources() + ", Target drive " +
         targets();
}

void LogOperationStart(MessageLog& log, EventRing& ring, uint32_t logicalDrive, char operation,
                       std::span<const uint8_t> sources, std::span<const uint8_t> targets,
                       const DriveNameAt& nameAt, bool takenOver) {
  // Only positions present in both lists form pairs: 3 sources and 2 targets give 2. If either
  // list is empty, the line is still logged without names and the event carries kNoDrive twice.
  size_t count = std::min(sources.size(), targets.size());
  OperationStartText text;
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string> s = nameAt(sources[i]);
    std::optional<std::string> t = nameAt(targets[i]);
    // A pair with a nameless drive is missing from the text, yet the event below takes the first
    // codes whether or not they have names.
    if (s && t) text.AddPair(*s, *t);
  }
  log.LogText("CreateDatabase", __LINE__, SEVERITY_INFO, text.Message(operation));
  bool check = operation == 'C';
  OperationReport r;
  r.kind = check ? OperationKind::kCheck : OperationKind::kRebuild;
  r.logicalDrive = logicalDrive;
  r.source = count ? sources[0] : kNoDrive;
  r.target = count ? targets[0] : kNoDrive;
  // Not among the values encoded into the body, so it can reach the observer but not clients
  // reading the ring.
  r.takenOver = takenOver;
  PostOperationEvent(ring, r);
}

// Takes the names directly, with members 2k and 2k + 1 forming a pair. Unlike LogOperationStart it
// writes the log line and posts no event.
void LogOperationStartFromMembers(MessageLog& log, char operation,
                                  std::span<const std::string> memberNames, uint32_t sourceMask) {
  OperationStartText text;
  // A last member without a partner is skipped: with 5 names k takes 0 and 1, and the fifth is
  // left out.
  for (size_t k = 0; 2 * k + 1 < memberNames.size(); ++k) {
    const std::string& first = memberNames[2 * k];
    const std::string& second = memberNames[2 * k + 1];
    // Bit 2k set makes the pair's first member the source: with mask 4, member 2 is the source of
    // the second pair and member 1 that of the first. The bound is tested first because shifting a
    // 32-bit value by 32 or more is undefined; beyond it the second member is the source.
    bool firstIsSource = 2 * k < 32 && (sourceMask >> (2 * k)) & 1u;
    if (firstIsSource)
      text.AddPair(first, second);
    else
      text.AddPair(second, first);
  }
  log.LogText("CreateDatabase", __LINE__, SEVERITY_INFO, text.Message(operation));
}

}  // namespace orvik
