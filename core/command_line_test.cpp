#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

struct Case {
  std::vector<const char*> args;
  CommandAction action;
  int mode;
  uint32_t mask;
};

TEST(CommandLine, ArgumentsGiveActionModeAndMask) {
  const Case cases[] = {
      {{}, CommandAction::kStart, 0, 0},
      {{"stop"}, CommandAction::kStop, 0, 3},
      {{"-stop"}, CommandAction::kStop, 0, 3},
      {{"ver"}, CommandAction::kVersion, 0, 3},
      {{"-ver"}, CommandAction::kVersion, 0, 3},
      {{"ver", "x"}, CommandAction::kStart, 0, 0},
      {{"stop", "7"}, CommandAction::kStart, 0, 7},
      {{"t"}, CommandAction::kStart, 1, 3},
      {{"f", "4"}, CommandAction::kStart, 2, 4},
      {{"b", "12"}, CommandAction::kStart, 3, 12},
      {{"t", "1", "9"}, CommandAction::kStart, 1, 3},
      {{"q"}, CommandAction::kStart, 0, 3},
      {{"t", "abc"}, CommandAction::kStart, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"orvikd"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = ParseCommandLine(int(argv.size()), argv.data());
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(cl.action, c.action) << label;
    EXPECT_EQ(cl.traceMode, c.mode) << label;
    EXPECT_EQ(cl.traceMask, c.mask) << label << " argc " << argv.size();
  }
}

}  // namespace
}  // namespace orvik
