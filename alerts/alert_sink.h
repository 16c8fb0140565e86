// Where the monitoring steps hand their alerts. Implemented by AlertCenter;
// a null sink (no alerts) is allowed wherever one is taken.
#pragma once

#include <cstdint>
#include <span>

#include "alerts/alert_event.h"

namespace orvik {

class AlertSink {
 public:
  virtual ~AlertSink() = default;
  // Any thread; never waits.
  virtual void Raise(AlertEvent event) = 0;
  // Bad-block sectors of one drive: alerts only the sectors never alerted
  // before, across restarts. Main thread.
  virtual void RaiseBadBlocks(AlertEvent event, std::span<const uint32_t> sectors) = 0;
};

}  // namespace orvik
