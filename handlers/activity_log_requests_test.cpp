// Group 4: the activity log file through the requests.
#include <gtest/gtest.h>

#include <filesystem>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Bin;
using test::Fail;
using test::Ip;
using test::Text;
using test::Word;

// gtest builds a new fixture for each test, so every test starts with its own HandlerWorld.
class ActivityLogRequestsTest : public ::testing::Test {
 protected:
  test::Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.activityLog, code, words);
  }
  test::HandlerWorld w;
};

TEST_F(ActivityLogRequestsTest, CountAndRecordsOldestFirst) {
  // With the log file gone, counting fails instead of answering 0. The clear request then creates
  // the file, and only after that is the count a real 0.
  std::filesystem::remove(w.activityLog.path());
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD_COUNT), Fail());  // no file
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {0}), Fail());
  EXPECT_EQ(Ask(CLEAR_ACTIVITY_LOG), Text(""));
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD_COUNT), Word(0));

  // The expected replies are ten single bytes followed by two little-endian 32-bit values:
  // 0x01020304 comes back as 4, 3, 2, 1 and -1 as four 0xFF bytes.
  ActivityRecord first{ACTIVITY_REBUILD_STARTED, 2, 3, 14, 15, 16, 20, 24, 5, 31, 7, -1};
  ActivityRecord second{ACTIVITY_CHECK_COMPLETED, 0, 0, 1, 2, 3, 20, 25, 0, 1, 0x01020304, 2};
  w.activityLog.AppendRawActivityRecord(first);
  w.activityLog.AppendRawActivityRecord(second);
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD_COUNT), Word(2));
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {0}),
            Bin({1, 2, 3, 14, 15, 16, 20, 24, 5, 31, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {1}),
            Bin({8, 0, 0, 1, 2, 3, 20, 25, 0, 1, 4, 3, 2, 1, 2, 0, 0, 0}));
  // Indexes start at 0, so with two records index 2 is the first past the end and fails like a
  // negative one. Leaving the index out gives a different answer, invalid parameter.
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {2}), Fail());
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {-3}), Fail());
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD, {}), Ip());

  EXPECT_EQ(Ask(CLEAR_ACTIVITY_LOG), Text(""));
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD_COUNT), Word(0));
}

TEST_F(ActivityLogRequestsTest, ClearAnswersSuccessEvenWhenTheFileCannotBeMade) {
  std::filesystem::remove(w.activityLog.path());
  std::filesystem::create_directories(w.activityLog.path());  // a directory in the way
  EXPECT_EQ(Ask(CLEAR_ACTIVITY_LOG), Text(""));
  // The next read sets the directory aside and starts a new, empty log.
  EXPECT_EQ(Ask(GET_ACTIVITY_RECORD_COUNT), Word(0));
  // The directory is kept under the log's path with .bad added, not deleted.
  EXPECT_TRUE(std::filesystem::is_directory(w.activityLog.path() + ".bad"));
}

}  // namespace
}  // namespace orvik
