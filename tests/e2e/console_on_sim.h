// The bed of the console's end-to-end tests: the real orvik-sim and orvikd
// in a temporary root, and orvikctl run against them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace orvik::test {

class ConsoleOnSim : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // The simulator on the scenario, the daemon on it, answering; polls every
  // second, so changes show up within a second instead of five.
  void Start(const std::string& scenarioPath) {
    ASSERT_TRUE(sim.Start(scenarioPath));
    ASSERT_EQ(daemon.Launch(), 0);
    ASSERT_TRUE(WaitFor([&] { return Ctl({"raw", "551"}).status == 0; })) << Ctl({"status"}).err;
    ASSERT_EQ(Ctl({"settings", "set", "pollInterval=1"}).status, 0);
  }
  // The orvikctl command line with these arguments.
  std::vector<std::string> CtlLine(std::vector<std::string> args) const {
    args.insert(args.begin(), BinPath("orvikctl"));
    return args;
  }
  RunResult Ctl(const std::vector<std::string>& args) {
    return RunProgram(CtlLine(args), daemon.Environment(), std::chrono::milliseconds(60000));
  }
  // A copy of the default scenario with small drives, so operations and
  // initialization are quick, and no hot spare, so nothing rebuilds by
  // itself; changed further by `edit`.
  std::string SmallScenario(const std::function<void(Json&)>& edit = nullptr) {
    Json s = Json::parse(ReadFile(SourcePath("sim/scenarios/default.json")));
    for (Json& d : s["controllers"][0]["drives"]) {
      d["sizeKiB"] = 65536;
      if (d["state"] == 13) d["state"] = 255;
    }
    s["controllers"][0]["logicalDrives"][0]["sizeKiB"] = 61440;
    if (edit) edit(s);
    WriteFile(root / "small.json", s.dump());
    return root / "small.json";
  }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
};

}  // namespace orvik::test
