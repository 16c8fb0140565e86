// Event and activity sentences from records built byte by byte after the
// layouts the daemon sends.
#include "client/event_text.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// Echoes the number and address it is handed, so the expected texts show which event bytes reached
// the namer and in which order. "D1@255" shows that a drive-errors event passes no address.
class TableNamer final : public DriveNamer {
 public:
  std::string ByNumber(uint8_t number, uint8_t address) override {
    return "D" + std::to_string(number) + "@" + std::to_string(address);
  }
  std::string ByAddress(uint8_t address) override {
    return address == 0xFF ? "none" : "A" + std::to_string(address);
  }
};

// Lays out a raw event as four time bytes, the type at index 4 and then the bytes read as b(1),
// b(2) and so on. The list must fit in the kOperationEventSize - 4 bytes that remain.
OperationEvent Event(std::initializer_list<uint8_t> typeAndBytes) {
  // Bytes a case leaves out stay 0, so {3, 0, 2, 0} has 0 in byte 5 and takes the state-change
  // branch.
  std::array<uint8_t, kOperationEventSize> raw{};
  raw[0] = 0x00;  // time 1700000000 = 0x6553F100, little-endian
  raw[1] = 0xF1;
  raw[2] = 0x53;
  raw[3] = 0x65;
  size_t i = 4;
  for (uint8_t b : typeAndBytes) raw[i++] = b;
  return DecodeOperationEvent(raw);
}

TEST(EventSentence, EveryKindOfEvent) {
  struct Case {
    OperationEvent event;
    const char* text;
  };
  // In each list the type comes first and b(1) second. Operation code 9 is phase 3 with operation
  // 0, a completed rebuild, and 12 is the first code past the valid range. The counts of 1 and 2
  // errors cover both singular and plural.
  const Case cases[] = {
      {Event({2, 0, 0xFF, 0, 4}), "Rebuild started: A0 onto A4."},
      {Event({2, 1, 3, 2, 6}), "Consistency check of Logical Drive#3 started: A2 against A6."},
      {Event({2, 2, 1, 0xFF, 0xFF}), "Initialization of Logical Drive#1 started."},
      {Event({2, 6, 0xFF, 0, 4}), "Rebuild aborted: A0 onto A4."},
      {Event({2, 9, 0xFF, 0, 4, 1, 0, 0, 0}),
       "Rebuild completed: A0 onto A4 (1 error, 0 mismatches)."},
      {Event({2, 10, 0, 0, 2, 2, 0, 5, 1}),
       "Consistency check of Logical Drive#0 completed: A0 against A2 (2 errors, 261 mismatches)."},
      {Event({2, 11, 0, 0xFF, 0xFF}), "Initialization of Logical Drive#0 completed."},
      {Event({2, 12}), "Operation event with unknown code 12."},
      {Event({3, 0, 2, 0}), "Logical Drive#0 went from Optimal to Degraded."},
      {Event({3, 1, 4, 15, 0, 4}), "Logical Drive#1 was deleted (it was Offline)."},
      {Event({3, 0, 0, 0, 0, 1}), "The configuration was cleared."},
      {Event({3, 1, 0, 0, 0, 2}), "A new configuration was written."},
      {Event({3, 1, 0, 3, 0, 3}), "Logical drives were added to the configuration."},
      {Event({4, 2, 4, 2, 0, 0}), "D2@4 went from Online to Failed."},
      {Event({4, 3, 6, 13, 0xFF, 1}), "D3@6 was inserted (Hot Spare)."},
      {Event({4, 3, 6, 0xFF, 255, 2}), "D3@6 was removed (it was Ready)."},
      {Event({5, 1, 0x10, 0x27, 0, 0}), "D1@255 has 10000 errors logged."},
      {Event({6, 0, 107, 0, 0, 0}), "Driver communication lost (errno 107)."},
      {Event({6, 1}), "Driver communication restored."},
      {Event({9, 1, 0}), "The driver refused the settings; they are saved and in force."},
      {Event({8, 1, 2}), "Event of unknown type 8."},
  };
  TableNamer names;
  for (const Case& c : cases) {
    // The sentence leaves out the time, so its decoding is checked separately.
    EXPECT_EQ(c.event.time, 1700000000u);
    EXPECT_EQ(EventSentence(c.event, names), c.text);
  }
}

TEST(ActivitySentence, FromTheRecordBytes) {
  // Code 13, logical drive 2, Tuesday 2024-03-05 07:08:09, 5 mismatches, 1 error.
  const std::array<uint8_t, kActivityRecordSize> raw = {13, 2, 2, 7, 8, 9, 20, 24, 2,
                                                        5,  5, 0, 0, 0, 1, 0,  0,  0};
  // The ninth byte, 2, is the month counted from 0, hence March. Of the two 5s after it, the first
  // is the day and the second the low byte of the mismatch count.
  const ActivityRecord r = DecodeActivityRecord(raw);
  EXPECT_EQ(ActivityTimeText(r), "2024-03-05 07:08:09");
  EXPECT_EQ(ActivitySentence(r),
            "Consistency check of Logical Drive#2 completed with 1 error and 5 mismatches, "
            "corrected.");
  struct Case {
    uint8_t code;
    const char* text;
  };
  for (const Case& c : {Case{1, "Rebuild of Logical Drive#2 started."},
                        Case{4, "Consistency check of Logical Drive#2 stopped on request."},
                        Case{11, "Initialization of Logical Drive#2 aborted."},
                        Case{99, "Activity with unknown code 99 on Logical Drive#2."}}) {
    // The copy keeps logical drive 2 and both counts, so these cases also show that the counts
    // stay out of sentences for other codes.
    ActivityRecord other = r;
    other.code = c.code;
    EXPECT_EQ(ActivitySentence(other), c.text);
  }
}

}  // namespace
}  // namespace orvik
