// `orvikctl metrics`: the Prometheus text exposition format (version
// 0.0.4) for the node_exporter textfile collector. Metric and label names
// are a fixed interface, listed in the README.
#pragma once

#include <ctime>
#include <string>

#include "client/array_snapshot.h"

namespace orvik {

// Every metric of a daemon that answered, orvik_up 1 first; `now` is the
// scrape's time.
std::string RenderMetrics(const ArraySnapshot& snapshot, time_t now);
// A scrape without an answer. reason null: no daemon answered (orvik_up
// 0); else "refused", "timeout" or "closed": a daemon was there, so
// orvik_up is left out and orvik_scrape_error{reason} is 1.
std::string RenderFailedMetrics(const char* reason, time_t now);
// The reason for a transport failure; null when no daemon was reached.
// `opening`: it happened while connecting and registering.
const char* ScrapeFailureReason(ClientStatus status, bool opening);

// A label value with backslash, double quote and line feed escaped, and
// other control or non-ASCII bytes shown as '?' (label values must be
// UTF-8, and the driver's texts are ASCII).
std::string EscapeLabelValue(const std::string& value);

}  // namespace orvik
