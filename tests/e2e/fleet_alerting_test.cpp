// What the package gives a site that runs Prometheus and Grafana: the
// alerting rules pass their promtool cases, and every metric the rules and
// the dashboard ask for is one a real orvikctl writes about a running
// daemon.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using Json = nlohmann::json;

std::set<std::string> MetricNames(const std::string& text) {
  std::set<std::string> names;
  std::regex name(R"(\borvik_[a-z0-9_]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    names.insert((*it)[0]);
  return names;
}

// The query texts of a dashboard: panel targets and template variables.
void Queries(const Json& j, std::string& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if ((it.key() == "expr" || it.key() == "query" || it.key() == "definition") &&
          it->is_string())
        out += it->get<std::string>() + "\n";
      Queries(*it, out);
    }
  } else if (j.is_array()) {
    for (const Json& e : j) Queries(e, out);
  }
}

TEST(FleetAlerting, RulesPassTheirPromtoolCases) {
  RunResult r = RunProgram(
      {"/bin/sh", "-c", "command -v promtool >/dev/null || exit 99; promtool test rules \"$0\"",
       SourcePath("packaging/prometheus/orvik.rules.test.yml")},
      {}, 60000ms);
  ASSERT_NE(r.status, 99) << "promtool is missing: scripts/setup.sh installs the prometheus "
                             "package that carries it";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(FleetAlerting, RulesAndDashboardAskOnlyForMetricsTheConsoleWrites) {
  Json dashboard =
      Json::parse(ReadFile(SourcePath("packaging/grafana/orvik-dashboard.json")), nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded());
  std::string queries;
  Queries(dashboard, queries);
  std::set<std::string> asked = MetricNames(queries);
  EXPECT_GE(asked.size(), 10u) << queries;
  const std::set<std::string> byRules =
      MetricNames(ReadFile(SourcePath("packaging/prometheus/orvik.rules.yml")));
  asked.insert(byRules.begin(), byRules.end());

  TempRoot root;
  SimProcess sim(root);
  DaemonProcess daemon(root, sim.socketPath());
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  ASSERT_EQ(daemon.Launch(), 0);
  auto orvikctl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinPath("orvikctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, daemon.Environment());
  };
  ASSERT_TRUE(WaitFor([&] { return orvikctl({"raw", "551"}).status == 0; }));
  ASSERT_EQ(orvikctl({"settings", "set", "pollInterval=1"}).status, 0);
  // A running operation with an estimate, for the metrics that exist only
  // then.
  ASSERT_TRUE(sim.Ctl({"speed", "1000"}).first);
  ASSERT_EQ(orvikctl({"check", "0"}).status, 0);
  std::set<std::string> missing;
  std::string written;
  EXPECT_TRUE(WaitFor(
      [&] {
        written = orvikctl({"metrics"}).out;
        const std::set<std::string> have = MetricNames(written);
        missing.clear();
        for (const std::string& n : asked)
          if (!have.count(n)) missing.insert(n);
        return missing.empty();
      },
      20000ms))
      << "not written: " << *missing.begin() << " (" << missing.size() << ")\n"
      << written;
  orvikctl({"stop", "0"});
}

}  // namespace
}  // namespace orvik::test
