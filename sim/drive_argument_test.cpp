// Drive arguments of the control commands: position codes, and the
// console's names for the same slot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {
namespace {

TEST(DriveArgumentTest, ConsoleNamesReachTheSameSlotAsPositionCodes) {
  struct Case {
    const char* scenario;
    const char* drive;
    const char* answer;  // of `drive 0 DRIVE`; empty: refused with `answer2`
    const char* refusal;
  };
  // In default.json position code 1 is the slot labelled PORT # 2, so "1" and "port:2" must answer
  // alike. Label text and serials match in any case, but the keyword does not: "PORT:2" is
  // refused.
  const Case cases[] = {
      {"default.json", "1", "0 1 controller 0 PORT # 2 (serial Y210H7KE)\n", ""},
      {"default.json", "port:2", "0 1 controller 0 PORT # 2 (serial Y210H7KE)\n", ""},
      {"default.json", "controller:0/PORT:2", "", "is not a position code 0 to 3, serial:TEXT"},
      {"default.json", "controller:0/pos:port_#-2", "0 1 controller 0 PORT # 2 (serial Y210H7KE)\n",
       ""},
      {"default.json", "serial:y210h7ke", "0 1 controller 0 PORT # 2 (serial Y210H7KE)\n", ""},
      {"default.json", "pos:primary-master", "",
       "its positions are \"PORT # 0\", \"PORT # 2\", \"PORT # 1\", \"PORT # 3\""},
      {"default.json", "controller:1/port:2", "", "names controller 1, not 0"},
      {"default.json", "4", "",
       "\"4\" is not a position code 0 to 3, serial:TEXT, port:N or pos:TEXT"},
      {"classic_default.json", "pos:Primary Slave", "0 1 controller 0 Primary Slave", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.drive);
    // A new simulator for each row, so nothing carries over to the next.
    SimFixture f(c.scenario);
    ControlResult r = f.Ctl({"drive", "0", c.drive});
    // A row with an answer expects success, the others a refusal.
    if (*c.answer) {
      EXPECT_TRUE(r.ok) << r.text;
      // Only the beginning is compared, which lets the classic row leave out what follows the
      // label.
      EXPECT_EQ(r.text.substr(0, std::string(c.answer).size()), c.answer);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
    }
  }
}

// port:2 is position code 1, so the change must show in drives[1]; taking the 2 for a code would
// aim at the wrong slot.
TEST(DriveArgumentTest, DriveStateTakesAPortName) {
  SimFixture f;
  ASSERT_TRUE(f.Ctl({"drive-state", "0", "port:2", "2"}).ok);
  nlohmann::json d = nlohmann::json::parse(f.sim->Dump());
  EXPECT_EQ(d["controllers"][0]["drives"][1]["position"], 1);
  EXPECT_EQ(d["controllers"][0]["drives"][1]["state"], 2);
}

}  // namespace
}  // namespace orvik::sim::testing
