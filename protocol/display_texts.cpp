/*
 * Turns record values into the short texts that replies show. Codes are matched by switches,
 * ranges or name lookups, and a code with no match gets a fixed fallback text instead of an error.
 * Numbers mostly go through Format, which cuts its result at 127 characters. LabelMatchKey differs
 * from the rest: it makes a key for comparing labels, not a text to show.
 */
#include "protocol/display_texts.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "database/state_names.h"

namespace orvik {
namespace {

// The attribute has the compiler check the arguments against the format. It sits on a separate
// declaration because GCC refuses it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the length the full text needed, not what it stored, so a 200-character
  // result is cut to the 127 that fit before the NUL.
  return std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

}  // namespace

std::string NumberedName(const char* prefix, long number) {
  return Format("%s#%ld", prefix, number);
}

// The remainder is dropped: 2047 KiB gives "1 MB" and 1023 KiB gives "0 MB".
std::string SizeText(uint32_t kib) { return Format("%ld MB", long(kib / 1024)); }

std::string HexText(uint32_t value) { return Format("0x%lX", static_cast<unsigned long>(value)); }

std::string RaidKindText(uint32_t kind) {
  switch (kind) {
    case kKindNone:
      return "None";
    case kKindRaid0:
      return "Raid 0";
    case kKindRaid1:
      return "Raid 1";
    case kKindRaid10:
      return "Raid 10";
    case kKindSpan:
      return "Span";
    case kKindStripeSpan:
      return "Stripe Span";
    case SPARE_POOL_KIND:
      return "Sparepool";
    default:
      return "Not Available";
  }
}

std::string LogicalDriveStateText(const LogicalDriveRecord& ld) {
  const char* name = LogicalDriveStateName(ld.state);
  // A state without a name still gets the suffix below, as in "Not Available, Rebuilding".
  std::string text = name ? name : "Not Available";
  if (ld.rebuildRunning != 0)
    text += Format(", %s", "Rebuilding");
  else if (ld.checkRunning != 0)
    text += Format(", %s", "Check Consistency");
  return text;
}

std::string StripeText(uint32_t kind, uint32_t stripeKiB) {
  if (kind == kKindRaid0 || kind == kKindRaid1 || kind == kKindRaid10)
    return Format("%ld KB", long(stripeKiB));
  if (kind == SPARE_POOL_KIND) return "";
  return "N/A";
}

std::string MembersText(const LogicalDriveRecord& ld) {
  std::string text;
  for (const DriveLink* m = ld.members.head(); m; m = m->next) {
    // Skipping an empty link before the separator is added keeps stray semicolons out: drives 3,
    // none and 5 give "3;5".
    if (!m->drive) continue;
    if (!text.empty()) text += ";";
    text += Format("%ld", long(m->drive->number));
  }
  return text;
}

std::string DriveStateText(uint32_t state) {
  const char* name = DriveStateName(state);
  return name ? name : "Not Available";
}

std::string SmartStateText(uint8_t smartState) {
  switch (smartState) {
    case 0:
    case 3:
    case 4:
      return "Ok";
    case 1:
    case 2:
      return "Disabled";
    // 7 is an error already reported: the same failure for whoever asks.
    case 5:
    case 7:
      return "Error";
    default:
      return "Not Supported";
  }
}

std::string TransferModeText(uint32_t mode) {
  if (mode <= 4) return Format("PIO %u", mode);
  // Each range counts from its own first mode, so 6 gives "DMA 1" and 13 gives "UDMA 5". The tests
  // must stay in ascending order, as each relies on the one before for its lower bound.
  if (mode <= 7) return Format("DMA %u", mode - 5);
  if (mode <= 14) return Format("UDMA %u", mode - 8);
  return "Not Available";
}

std::string DriveAddressText(uint32_t firstBusType, int32_t address) {
  if (firstBusType == kBusSerialAta) {
    switch (address) {
      case 0:
        return "PORT # 0";
      case 2:
        return "PORT # 1";
      case 4:
        return "PORT # 2";
      case 6:
        return "PORT # 3";
      default:
        return "";
    }
  }
  // Both tables are indexed by the address: 2 gives "Secondary Master". The range test must come
  // before the lookup.
  static const char* const kChannels[] = {"Primary", "Primary", "Secondary", "Secondary"};
  static const char* const kDevices[] = {"Master", "Slave", "Master", "Slave"};
  if (address < 0 || address > 3) return "Unknown";
  return Format("%s %s", kChannels[address], kDevices[address]);
}

std::string LabelMatchKey(std::string_view text) {
  std::string out;
  for (char c : text) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // cast.
    char n = c == '-' || c == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    // A blank is kept only after a non-blank, so "Primary -_ Master-" becomes "primary master"
    // once the last blank is popped. A tab is not a blank here and stays in the key.
    if (n == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += n;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Plain concatenation sets no limit on the label, where Format would cut the name at 127
// characters.
std::string StableDriveName(long controller, const std::string& label) {
  return "controller " + std::to_string(controller) + " " + label;
}

std::string StableDriveNameWithSerial(long controller, const std::string& label,
                                      const std::string& serial) {
  std::string name = StableDriveName(controller, label);
  if (!serial.empty()) name += " (serial " + serial + ")";
  return name;
}

std::string BusTypeText(uint32_t busType) {
  if (busType == kBusParallelAta) return "PATA";
  if (busType == kBusSerialAta) return "SATA";
  return "Not Available";
}

std::string DriverVersionText(const DriverVersion& v) {
  if (v.revision == 0) return Format("%02d.%02d", int(v.majorVersion), int(v.minorVersion));
  // The letter is the low byte plus 96, taken as one byte the way a
  // character argument is printed.
  const char letter = char(uint8_t(uint8_t(v.revision) + 96));
  std::string text = Format("%02d.%02d", int(v.majorVersion), int(v.minorVersion));
  // A low byte of 160 wraps to 0 (160 + 96 = 256), and a NUL must not end up inside the text.
  // Revision 2 gives 98, so version 3.1 reads "03.01b".
  if (letter != '\0') text += letter;
  return text;
}

std::string IrcdVersionText(const IrcdVersion& v) {
  return Format("%d.%d", int(v.majorVersion), int(v.minorVersion));
}

std::string ControllerVersionText(const ControllerRecord& c) {
  // The third value is padded to eight digits: 1, 2 and 345 give "1.2.00000345".
  return Format("%d.%d.%08ld", int(c.adapterValue7), int(c.adapterValue8), long(c.adapterValue9));
}

}  // namespace orvik
