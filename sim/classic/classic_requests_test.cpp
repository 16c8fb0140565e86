// The classic personality's devices and its eight requests.
#include "driver/classic/wire/classic_requests.h"

#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "driver/classic/wire/classic_adapter_list.h"
#include "driver/classic/wire/classic_driver_version.h"
#include "driver/classic/wire/classic_options.h"
#include "sim/classic/testing/classic_test_driver.h"

namespace orvik::sim::testing {
namespace {

using Members = std::vector<std::pair<int, int>>;  // (controller, position) per slot

// Turns wire addresses back into positions, so a row can use the scenario's own numbering: address
// 0x10 becomes position 2.
Members SlotsOf(const classic::LogicalDriveEntry& e) {
  Members out;
  for (size_t s = 0; s < e.UsableSlotCount(); ++s)
    out.emplace_back(e.slots[s].controller, *classic::PositionOfAddress(e.slots[s].address));
  return out;
}

// Gives the same shape as SlotsOf, and keeps the table's order, so the comparison with a row
// checks order too.
Members SparesOf(const classic::SpareTable& t) {
  Members out;
  for (size_t i = 0; i < t.UsableCount(); ++i)
    out.emplace_back(t.entries[i].controller, *classic::PositionOfAddress(t.entries[i].address));
  return out;
}

TEST(ClassicScenarioTest, EachScenarioBuildsItsTablesBehindItsOneNode) {
  struct Row {
    const char* file;
    const char* node;
    const char* otherNode;
    Members members;
    std::vector<uint32_t> memberStates;
    Members spares;
  };
  // In the degraded row the second member keeps its slot and only its state differs, so membership
  // and state are checked apart.
  const Row rows[] = {
      {"classic_default.json",
       "/dev/QuorIDE/qb0",
       "/dev/qb0",
       {{0, 0}, {0, 2}},
       {0, 0},
       {{0, 1}, {0, 3}}},
      {"classic_degraded_raid1_spare.json",
       "/dev/QuorIDE/qb0",
       "/dev/qb0",
       {{0, 0}, {0, 2}},
       {0, 2},
       {{0, 1}, {0, 3}}},
      {"classic_two_controllers.json",
       "/dev/qb0",
       "/dev/QuorIDE/qb0",
       {{0, 0}, {1, 0}},
       {0, 0},
       {{0, 2}, {1, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    SimFixture f(r.file);
    // otherNode is a valid node in another scenario, so ENOENT shows the path is compared with
    // this scenario's node and not with a list of known names.
    for (const char* path : {r.otherNode, "/dev/quoridedev", "/dev/sda"}) {
      int error = 0;
      EXPECT_LT(f.Open(path, &error), 0) << path;
      EXPECT_EQ(error, ENOENT) << path;
    }
    ClassicDriver d(f, r.node);
    classic::ConfigTable t = d.Table();
    EXPECT_EQ(t.ircdMajorDigit, '2');
    EXPECT_EQ(t.ircdMinorDigit, '0');
    // Fatal on purpose: entries[0] below means nothing unless the table holds an entry.
    ASSERT_EQ(t.UsableEntryCount(), 1u);
    const classic::LogicalDriveEntry& e = t.entries[0];
    EXPECT_EQ(e.id, 0);
    EXPECT_EQ(e.kind, 2u);
    EXPECT_EQ(e.stripeSectors, 128u);
    EXPECT_EQ(e.sizeSectors, 40000000u);
    EXPECT_EQ(SlotsOf(e), r.members);
    for (size_t s = 0; s < r.memberStates.size(); ++s) {
      EXPECT_TRUE(e.slots[s].Present());
      EXPECT_EQ(e.slots[s].state, r.memberStates[s]) << "slot " << s;
    }
    classic::SpareTable spares = d.Spares();
    EXPECT_EQ(SparesOf(spares), r.spares);
    for (size_t i = 0; i < spares.UsableCount(); ++i) EXPECT_EQ(spares.entries[i].state, 13u);
  }
}

// Walks through the requests against one fixture in a fixed order; the counts at the end depend on
// how often each was sent.
TEST(ClassicRequestTest, EveryRequestAnswersFromTheWorld) {
  SimFixture f("classic_default.json");
  ClassicDriver d(f);

  // None of the eight requests reads the options back, so the dump is used to see what was stored.
  Bytes options = classic::EncodeDriverOptions({5, 10, 1, 1, 0, 1, 0});
  EXPECT_EQ(d.Request(classic::kSetOptionsRequest, options), 0);
  auto dump = nlohmann::json::parse(f.sim->Dump());
  EXPECT_EQ(dump["options"]["errorThreshold"], 10);
  EXPECT_EQ(dump["options"]["stopRebuildOnThreshold"], 1);

  Bytes version(classic::kDriverVersionSize, 0);
  EXPECT_EQ(d.Request(classic::kDriverVersionRequest, version), 0);
  EXPECT_EQ(*classic::DecodeDriverVersion(version), (classic::DriverVersion{2, 3, 1}));

  Bytes adapters(classic::kAdapterListSize, 0);
  EXPECT_EQ(d.Request(classic::kAdapterListRequest, adapters), 0);
  auto list = classic::DecodeAdapterList(adapters);
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->entries[0].pciDeviceId, 1617);
  EXPECT_EQ(list->entries[0].pciBus, 0);
  EXPECT_EQ(list->entries[0].pciFunction, 0);
  EXPECT_EQ(adapters[classic::kControllerTypeOffset], 10);  // the PCI device number

  // Slot reads the configuration table once, and it is the only such read in this test; another
  // one would break the count of 1 expected below.
  classic::DriveEntry slot1 = d.Slot(0, 1);
  EXPECT_EQ(slot1.address, 0x10);  // position 2: channel 1 master
  EXPECT_EQ(slot1.controller, 0);
  EXPECT_EQ(slot1.model, "QUORBYTE QD020P");
  EXPECT_EQ(slot1.serial, "C2000B03");
  EXPECT_EQ(slot1.firmware, "QC1.07");
  EXPECT_EQ(slot1.transferMode, 12u);
  EXPECT_EQ(slot1.sizeSectors, 40000000u);
  EXPECT_EQ(d.Spares().entries[1].address, 0x11);  // position 3

  // Nothing has gone wrong yet, so no entry is delivered and the drive reports status 0.
  classic::ErrorEntry entry;
  EXPECT_EQ(d.NextError(entry), 0);
  EXPECT_EQ(d.Status(0).status, 0);

  // Controller 0 position 2 is slot 1 of logical drive 0, so the log request below reaches the
  // same drive through member index 1.
  f.Run({"media-errors", "0", "2", "7"});
  Bytes log = classic::EncodeErrorLogBlock({0, 1, {}});
  EXPECT_EQ(d.Request(classic::kErrorLogRequest, log), 0);
  auto block = classic::DecodeErrorLogBlock(log);
  // The 7 set by the control command comes back as a 16-bit value at byte 11 of the log.
  EXPECT_EQ(LoadU16(block->log.data() + 11), 7);

  // Parsed again because the earlier dump is a snapshot from before these requests.
  dump = nlohmann::json::parse(f.sim->Dump());
  EXPECT_EQ(dump["requests"][std::to_string(classic::kConfigTableRequest)], 1);
  EXPECT_EQ(dump["requests"][std::to_string(classic::kErrorLogRequest)], 1);
}

// The sizes are written as literals, so a layout constant that changes by accident fails here
// instead of moving along with the test.
TEST(ClassicRequestTest, WrongSizeIsEinvalAndAnotherCodeEnotty) {
  SimFixture f("classic_default.json");
  ClassicDriver d(f);
  const std::pair<uint32_t, size_t> requests[] = {
      {classic::kSetOptionsRequest, 28},   {classic::kDriverVersionRequest, 8},
      {classic::kAdapterListRequest, 212}, {classic::kConfigTableRequest, 40388},
      {classic::kSpareTableRequest, 2500}, {classic::kErrorEntryRequest, 36},
      {classic::kActivityRequest, 28},     {classic::kErrorLogRequest, 519},
  };
  // For a 28-byte block the wrong sizes are 27, 29 and 0.
  for (auto [code, size] : requests)
    for (size_t wrong : {size - 1, size + 1, size_t(0)}) {
      Bytes b(wrong, 0xAA);
      int error = 0;
      EXPECT_EQ(d.Request(code, b, &error), -1) << std::hex << code << " " << wrong;
      EXPECT_EQ(error, EINVAL) << std::hex << code << " " << wrong;
      // The 0xAA fill shows that a refused request writes nothing into the caller's block.
      EXPECT_EQ(b, Bytes(wrong, 0xAA));
    }
  // 36 bytes is a size one real request uses, so only the code can be at fault.
  for (uint32_t code : {0x40046D01u, 1u, 0x80246509u, 0x801C6608u}) {
    Bytes b(36, 0);
    int error = 0;
    EXPECT_EQ(d.Request(code, b, &error), -1) << std::hex << code;
    EXPECT_EQ(error, ENOTTY) << std::hex << code;
  }
  // One failure is armed and used up by the first request, so the same request then succeeds.
  f.Run({"fail-requests", std::to_string(classic::kSpareTableRequest), "1"});
  Bytes spares(2500, 0);
  int error = 0;
  EXPECT_EQ(d.Request(classic::kSpareTableRequest, spares, &error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(d.Request(classic::kSpareTableRequest, spares, &error), 0);
}

// Uses the degraded scenario, where a mirror has a failed member and spares stand by, so a rebuild
// started by mistake would have something to change.
TEST(ClassicRequestTest, ValuesNamingNothingAreRefusedAndChangeNothing) {
  SimFixture f("classic_degraded_raid1_spare.json");
  ClassicDriver d(f);
  Bytes before = classic::EncodeConfigTable(d.Table());
  struct Row {
    int32_t id, subCommand;
    int error;
  };
  // The first three rows fail on the id, the last three on a sub-command that has no case.
  for (Row r : {Row{-1, classic::kQueryStatus, EINVAL}, Row{16, classic::kStartRebuild, EINVAL},
                Row{INT32_MIN, classic::kStopCheck, EINVAL}, Row{0, 5, EINVAL}, Row{0, -1, EINVAL},
                Row{0, INT32_MAX, EINVAL}})
    EXPECT_EQ(d.Activity(r.id, r.subCommand), r.error) << r.id << " " << r.subCommand;
  // Members -1, 2 and 16 lie outside the two slots, and ids 7 and -5 name no drive. The error log
  // answers ENODEV here, where an activity request answers EINVAL.
  for (auto [id, member] : {std::pair{0, -1}, {0, 2}, {0, 16}, {7, 0}, {-5, 0}}) {
    Bytes log = classic::EncodeErrorLogBlock({id, member, {}});
    int error = 0;
    EXPECT_EQ(d.Request(classic::kErrorLogRequest, log, &error), -1) << id << " " << member;
    EXPECT_EQ(error, ENODEV);
  }
  EXPECT_EQ(classic::EncodeConfigTable(d.Table()), before);
}

TEST(ClassicRequestTest, RandomBlocksNeverBreakTheModel) {
  SimFixture f("classic_two_controllers.json");
  ClassicDriver d(f, "/dev/qb0");
  // A fixed seed makes each run send the same bytes, so a failure can be repeated. Bits 16 to 23
  // of the state are taken; the first byte is 220.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  const std::pair<uint32_t, size_t> requests[] = {{classic::kSetOptionsRequest, 28},
                                                  {classic::kActivityRequest, 28},
                                                  {classic::kErrorLogRequest, 519},
                                                  {classic::kErrorEntryRequest, 36},
                                                  {classic::kSpareTableRequest, 2500}};
  for (int round = 0; round < 300; ++round)
    for (auto [code, size] : requests) {
      Bytes b(size);
      for (uint8_t& x : b) x = next();
      // Fully random words would hardly ever name a real drive or sub-command. The low bytes are
      // narrowed to 0 or 1 and 0 to 5, and each upper byte is cleared with a chance of 200 in 256.
      // All six are clear in about 23 per cent of blocks, often enough to start and stop real
      // work.
      if (code == classic::kActivityRequest) {  // small ids and sub-commands now and then
        b[0] = next() & 0x01;
        b[4] = next() % 6;
        for (size_t i : {1, 2, 3, 5, 6, 7}) b[i] = next() < 200 ? 0 : b[i];
      }
      int r = d.Request(code, b);
      // Refusals are expected, so -1 passes, as do 0 and 1; just a lower value fails.
      EXPECT_GE(r, -1);
      // Time moves between requests so that operations started by chance also progress.
      f.clock.Advance(1);
    }
  auto dump = nlohmann::json::parse(f.sim->Dump());
  // Whatever the blocks asked for, the one logical drive must survive and the spares must stay
  // within 16.
  EXPECT_EQ(dump["classic"]["logicalDrives"].size(), 1u);
  EXPECT_LE(dump["classic"]["spares"].size(), 16u);
}

}  // namespace
}  // namespace orvik::sim::testing
