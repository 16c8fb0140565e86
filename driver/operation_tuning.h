// How the background operations of the numbered-command drivers pace
// themselves. Tests shorten the waits and the initialization's blocks; set
// before any operation starts.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvik {

struct OperationTuning {
  // Between two status reads of a running step; zero: the settings'
  // pollInterval (at least one second).
  std::chrono::milliseconds stepPoll{0};
  // Between the status reads that wait for a stop step to take effect, and
  // how many of them before the stop is given up.
  std::chrono::milliseconds stopPoll{1000};
  int stopPolls = 60;
  // Status or progress reads in a row a running step may miss before its
  // worker gives up following it (the poll cycle then takes it over).
  int toleratedFailedReads = 5;
  // Between two looks at databaseValid while a refresh or recreate runs.
  std::chrono::milliseconds invalidPause{1000};
  // How long a start waits for its worker to send the first step.
  std::chrono::milliseconds firstStepWait{30000};
  // From a timed command to its follow-up.
  std::chrono::milliseconds timedFollowUp{30000};
  // Bytes an initialization writes between two looks at its logical drive.
  size_t initBlockBytes = size_t(1) << 20;
};

}  // namespace orvik
