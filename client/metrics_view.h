// `orvikctl metrics`: the Prometheus text exposition format (version
// 0.0.4) for the node_exporter textfile collector. Metric and label names
// are a fixed interface, listed in the README.
#pragma once

#include <string>

#include "client/array_snapshot.h"

namespace orvik {

// Every metric of a daemon that answered, orvik_up 1 first.
std::string RenderMetrics(const ArraySnapshot& snapshot);
// Only orvik_up 0: the daemon did not answer.
std::string RenderDownMetrics();

// A label value with backslash, double quote and line feed escaped, and
// other control or non-ASCII bytes shown as '?' (label values must be
// UTF-8, and the driver's texts are ASCII).
std::string EscapeLabelValue(const std::string& value);

}  // namespace orvik
