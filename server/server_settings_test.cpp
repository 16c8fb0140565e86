#include "server/server_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(ServerSettings, PortTable) {
  struct Case {
    std::string text;
    uint16_t port;
  } cases[] = {
      {"", 5554},
      {"ClientPort=7000\n", 7000},
      {"# a comment\nOther=1\nClientPort=7001\n", 7001},
      {"ClientPortX=7002\n", 7002},
      {"ClientPort=abc\nClientPort=7003\n", 5554},
      {"ClientPort 7004\nClientPort=7005\n", 5554},
      {"ClientPort=70000\n", 4464},
      {"ClientPort=0\n", 5554},
      {"ClientPort=-7\n", 5554},
      {"ClientPort=65536\n", 5554},
      {"ClientPort= 7006 junk", 7006},
      {" ClientPort=7007\n", 5554},
      {"ClientPort=7008", 7008},
      // A line longer than 1023 characters goes on as a line of its own.
      {std::string(1023, 'x') + "ClientPort=7009\n", 7009},
      {std::string(1022, 'x') + "ClientPort=7010\n", 5554},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseServerSettings(c.text, nullptr).port, c.port) << c.text.substr(0, 60);
  EXPECT_EQ(LoadServerSettings("/nonexistent/ClientPort.dat", nullptr).port, 5554);
}

TEST(ServerSettings, PolicyLines) {
  std::vector<std::string> problems;
  ServerSettings s = ParseServerSettings(
      "ClientPort=6000\n"
      "ClientGroup = orvik\n"
      "ClientGroup=second\n"
      "ClientAllow=192.0.2.0/24\n"
      "ClientAllow=198.51.100.7\n"
      "ClientAllow=10.0.0.0/33\n"
      "ClientAllow=example.com\n"
      "ClientMaxConnections=64\n",
      &problems);
  EXPECT_EQ(s.port, 6000);
  EXPECT_EQ(s.clientGroup, "orvik");
  ASSERT_EQ(s.allow.size(), 2u);
  EXPECT_EQ(s.allow[0], (Ipv4Network{0xC0000200u, 0xFFFFFF00u}));
  EXPECT_EQ(s.allow[1], (Ipv4Network{0xC6336407u, 0xFFFFFFFFu}));
  EXPECT_EQ(s.maxConnections, 64);
  EXPECT_EQ(problems.size(), 3u);

  problems.clear();
  ServerSettings d = ParseServerSettings("ClientMaxConnections=0\n", &problems);
  EXPECT_EQ(d.maxConnections, kDefaultMaxConnections);
  EXPECT_TRUE(d.clientGroup.empty());
  EXPECT_TRUE(d.allow.empty());
  EXPECT_EQ(problems.size(), 1u);
}

TEST(ServerSettings, NetworkTable) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t probe;
    bool contains;
  } cases[] = {
      {"10.1.2.3", true, 0x0A010203, true},
      {"10.1.2.3", true, 0x0A010204, false},
      {"10.0.0.0/8", true, 0x0AFFFFFF, true},
      {"10.0.0.0/8", true, 0x0B000000, false},
      {"0.0.0.0/0", true, 0x7F000001, true},
      {"10.0.0.0/", false, 0, false},
      {"10.0.0/8", false, 0, false},
      {"10.0.0.0/x", false, 0, false},
      {"", false, 0, false},
      {"::1", false, 0, false},
  };
  for (const Case& c : cases) {
    Ipv4Network n;
    EXPECT_EQ(ParseIpv4Network(c.text, n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n.Contains(c.probe), c.contains) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvik
