/*
 * Feeds a table of argument lists to ParseCommandLine and compares the four fields of each result.
 * The rows pin down how position and count decide: the same word is an action when alone and a
 * mere trace word when another follows or precedes it. Mask 3 marks rows where the default
 * survived, 0 those with no trace argument or a mask that is not a number.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

// The default for foreground lets the rows that expect false leave it out.
struct Case {
  std::vector<const char*> args;
  CommandAction action;
  int mode;
  uint32_t mask;
  bool foreground = false;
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
      {{"--help"}, CommandAction::kHelp, 0, 3},
      {{"-h"}, CommandAction::kHelp, 0, 3},
      {{"--version"}, CommandAction::kLongVersion, 0, 3},
      {{"--help", "t"}, CommandAction::kHelp, 0, 3},
      {{"t", "--help"}, CommandAction::kStart, 1, 0},
      {{"--foreground"}, CommandAction::kStart, 0, 0, true},
      {{"--foreground", "t"}, CommandAction::kStart, 1, 3, true},
      {{"--foreground", "b", "12"}, CommandAction::kStart, 3, 12, true},
      {{"--foreground", "f", "1", "2"}, CommandAction::kStart, 2, 3, true},
      {{"--foreground", "stop"}, CommandAction::kStart, 0, 3, true},
      {{"t", "--foreground"}, CommandAction::kStart, 1, 0},
      {{"--foreground", "--help"}, CommandAction::kStart, 0, 3, true},
  };
  for (const auto& c : cases) {
    // The parser skips argument 0, so a program name has to come first; an empty row thus gives
    // argc 1.
    std::vector<const char*> argv = {"orvikd"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = ParseCommandLine(int(argv.size()), argv.data());
    // The joined arguments name the failing row, since all rows share one loop.
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    EXPECT_EQ(cl.action, c.action) << label;
    EXPECT_EQ(cl.traceMode, c.mode) << label;
    EXPECT_EQ(cl.traceMask, c.mask) << label << " argc " << argv.size();
    EXPECT_EQ(cl.foreground, c.foreground) << label;
  }
}

}  // namespace
}  // namespace orvik
