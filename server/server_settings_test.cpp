/*
 * Pins how the text of the client port file becomes a ServerSettings, which lines are turned down,
 * and how address ranges are matched. The parsing cases hand a string straight to
 * ParseServerSettings and check the returned values, with an optional vector collecting the
 * messages about refused lines. One test goes through ProtocolServer::LoadSettings below a
 * temporary root, where an unreadable file and an ignored line must come out as warnings in the
 * log.
 */
#include "server/server_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "server/protocol_server.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

// The first line that begins with ClientPort decides, even when malformed: after ClientPort=abc
// the later 7003 is not used and the default 5554 stands. The value is cut to 16 bits, so 70000
// gives 70000 - 65536 = 4464, while 65536 gives 0 and falls back to the default as a literal 0
// does. With 1023 x's in front the key opens the next piece; with 1022 its C ends the first piece
// and the key is lost.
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
  // A repeated ClientGroup does not replace the first, whereas each valid ClientAllow adds an
  // entry.
  EXPECT_EQ(s.clientGroup, "orvik");
  ASSERT_EQ(s.allow.size(), 2u);
  EXPECT_EQ(s.allow[0], (Ipv4Network{0xC0000200u, 0xFFFFFF00u}));
  EXPECT_EQ(s.allow[1], (Ipv4Network{0xC6336407u, 0xFFFFFFFFu}));
  EXPECT_EQ(s.maxConnections, 64);
  // Eight lines went in and five took effect; the second group, the /33 prefix and the host name
  // account for the three messages.
  EXPECT_EQ(problems.size(), 3u);

  problems.clear();
  ServerSettings d = ParseServerSettings("ClientMaxConnections=0\n", &problems);
  EXPECT_EQ(d.maxConnections, kDefaultMaxConnections);
  EXPECT_TRUE(d.clientGroup.empty());
  EXPECT_TRUE(d.allow.empty());
  EXPECT_EQ(problems.size(), 1u);
}

TEST(ServerSettings, ConnectionAndRegistryLimits) {
  ServerSettings d = ParseServerSettings("", nullptr);
  EXPECT_EQ(d.reservedForRoot, 8);
  EXPECT_EQ(d.MaxPerUser(), 256) << "a quarter of the maximum";
  EXPECT_EQ(d.maxRegistrations, 4096);
  EXPECT_EQ(d.maxConnectsPerSecond, 20);
  std::vector<std::string> problems;
  ServerSettings s = ParseServerSettings(
      "ClientMaxConnections=100\nClientReservedForRoot=0\nClientMaxRegistrations=10\n"
      "ClientMaxPerUser=x\nClientMaxConnectsPerSecond=5\n",
      &problems);
  EXPECT_EQ(s.maxConnectsPerSecond, 5);
  EXPECT_EQ(s.reservedForRoot, 0);
  // The value x was refused, so the limit is derived again: 100 / 4 = 25.
  EXPECT_EQ(s.MaxPerUser(), 25);
  EXPECT_EQ(s.maxRegistrations, 10);
  EXPECT_EQ(problems, (std::vector<std::string>{"ClientMaxPerUser=x is not a positive number"}));
  EXPECT_EQ(ParseServerSettings("ClientMaxPerUser=3\n", nullptr).MaxPerUser(), 3);
}

// One pass over the text: a long line costs its length, not its length
// times the number of 1,023-byte pieces in it.
TEST(ServerSettings, AnOverlongLineIsIgnoredAndReported) {
  std::vector<std::string> problems;
  const std::string text = "ClientPort" + std::string(8u << 20, 'x') + "\nClientPort=7011\n";
  EXPECT_EQ(ParseServerSettings(text, &problems).port, 7011);
  // The count is 10 + 8388608 + 1 for the newline. The dropped line begins with ClientPort, so it
  // must not count as the deciding one, or the port would be 5554.
  EXPECT_EQ(problems, (std::vector<std::string>{"a line of 8388619 bytes (longer than 4096)"}));
  problems.clear();
  EXPECT_EQ(ParseServerSettings(std::string(4095, 'x') + "\nClientPort=7012\n", &problems).port,
            7012);
  EXPECT_TRUE(problems.empty()) << "4,096 bytes with the newline are still a line";
}

TEST(ServerSettings, TheDaemonLogsAFileItCannotReadAndTheLinesItIgnores) {
  test::TempRoot root;
  std::filesystem::remove(root / "etc/ClientPort.dat");
  Env env(EnvSettings{root.path(), "", "", "file:" + root / "syslog"});
  MessageLog log(env);
  // Opening a FIFO for reading normally blocks until a writer comes, so the load must refuse it
  // without waiting.
  ASSERT_EQ(::mkfifo((root / "etc/ClientPort.dat").c_str(), 0600), 0);
  EXPECT_EQ(ProtocolServer::LoadSettings(env.paths(), log).port, kDefaultClientPort);
  std::filesystem::remove(root / "etc/ClientPort.dat");
  test::WriteFile(root / "etc/ClientPort.dat", std::string(5000, 'x') + "\nClientPort=7013\n");
  EXPECT_EQ(ProtocolServer::LoadSettings(env.paths(), log).port, 7013);
  const std::string text = test::ReadFile(root / "var/log/Orvik.log");
  EXPECT_NE(text.find("(WARNING) : /etc/ClientPort.dat not read (not a regular file): the "
                      "defaults apply"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(WARNING) : a line of 5001 bytes (longer than 4096) ignored in "
                      "/etc/ClientPort.dat"),
            std::string::npos)
      << text;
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
