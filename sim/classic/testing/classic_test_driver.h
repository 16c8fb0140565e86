// Test helper: the classic driver's requests against an in-process
// simulator, decoded with the shared layouts (golden-tested on their own).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver/classic/wire/classic_activity.h"
#include "driver/classic/wire/classic_config_table.h"
#include "driver/classic/wire/classic_error_entry.h"
#include "driver/classic/wire/classic_error_log.h"
#include "driver/classic/wire/classic_spare_table.h"
#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {

class ClassicDriver {
 public:
  explicit ClassicDriver(SimFixture& f, const std::string& node = "/dev/QuorIDE/qb0") : f_(f) {
    handle_ = f_.Open(node);
    EXPECT_GE(handle_, 0) << node;
  }

  // The ioctl's result; errno in *error.
  int Request(uint32_t code, Bytes& block, int* error = nullptr) {
    return f_.Ioctl(block, code, handle_, error);
  }
  classic::ConfigTable Table() {
    Bytes b(classic::kConfigTableSize, 0);
    EXPECT_EQ(Request(classic::kConfigTableRequest, b), 0);
    return *classic::DecodeConfigTable(b);
  }
  classic::SpareTable Spares() {
    Bytes b(classic::kSpareTableSize, 0);
    EXPECT_EQ(Request(classic::kSpareTableRequest, b), 0);
    return *classic::DecodeSpareTable(b);
  }
  classic::ActivityBlock Status(int id) {
    Bytes b = classic::EncodeActivityBlock({id, classic::kQueryStatus, 0, 0, 0, 0});
    EXPECT_EQ(Request(classic::kActivityRequest, b), 0);
    return *classic::DecodeActivityBlock(b);
  }
  // A start or stop; 0 or the errno.
  int Activity(int id, int32_t subCommand) {
    Bytes b = classic::EncodeActivityBlock({id, subCommand, 0, 0, 0, 0});
    int error = 0;
    return Request(classic::kActivityRequest, b, &error) == 0 ? 0 : error;
  }
  // The error-entry request: its result, and the entry when it gave one.
  int NextError(classic::ErrorEntry& entry) {
    Bytes b(classic::kErrorEntrySize, 0);
    int r = Request(classic::kErrorEntryRequest, b);
    entry = *classic::DecodeErrorEntry(b);
    return r;
  }
  // The slot's drive entry of logical drive `id`.
  classic::DriveEntry Slot(int id, size_t slot) {
    classic::ConfigTable t = Table();
    for (size_t k = 0; k < t.UsableEntryCount(); ++k)
      if (t.entries[k].id == id) return t.entries[k].slots[slot];
    ADD_FAILURE() << "no logical drive " << id;
    return {};
  }

 private:
  SimFixture& f_;
  int handle_ = -1;
};

// A classic scenario with one controller: `drives` and `logicalDrives` as
// JSON array texts.
inline std::string ClassicJson(const std::string& drives, const std::string& logicalDrives) {
  return R"({"generation": "classic", "controllers": [{"pciDeviceId": 1617, "pci": [0, 10, 0],
             "drives": )" +
         drives + R"(, "logicalDrives": )" + logicalDrives + "}]}";
}

}  // namespace orvik::sim::testing
