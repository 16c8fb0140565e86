// `orvikctl status`: the array at a glance, as a table or as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client/array_snapshot.h"

namespace orvik {

using Json = nlohmann::ordered_json;

// The document as text; bytes that are not UTF-8 (a drive's texts are the
// driver's) are replaced instead of failing. indent < 0: one line.
std::string JsonText(const Json& j, int indent = 2);

// "rebuild", "check", "initialization", or empty when nothing runs.
std::string OperationName(RunningOperation op);
// "rebuild 42%, 1m 20s left", "rebuild 0%, time left unknown", "-" when
// nothing runs.
std::string OperationText(const LogicalDriveStatus& s);

// utc: how the time the driver stopped answering is written.
std::string RenderStatusTable(const ArraySnapshot& snapshot, bool utc);
Json StatusJson(const ArraySnapshot& snapshot);

}  // namespace orvik
