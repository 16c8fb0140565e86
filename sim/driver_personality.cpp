/*
 * Turns a generation value into a newly made personality by scanning a small table of factories; a
 * generation without a row yields nullptr, which callers must handle.
 */
#include "sim/driver_personality.h"

namespace orvik::sim {

std::unique_ptr<DriverPersonality> MakePersonality(Generation generation) {
  struct Row {
    Generation generation;
    std::unique_ptr<DriverPersonality> (*make)();
  };
  static constexpr Row kRows[] = {
      {Generation::kMp133, MakeMp133Personality},
      {Generation::kClassic, MakeClassicPersonality},
      {Generation::kMp, MakeMpPersonality},
  };
  for (const Row& r : kRows)
    if (r.generation == generation) return r.make();
  return nullptr;
}

}  // namespace orvik::sim
