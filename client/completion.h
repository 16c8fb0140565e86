// The bash completion of orvikctl, generated from the same command table
// as the command line, so the two cannot drift apart. The shipped
// client/completion/orvikctl.bash is this text (a test compares them).
#pragma once

#include <string>

namespace orvik {

std::string BashCompletion();

}  // namespace orvik
