/*
 * Turns level strings into ranks so that raiseLevel only ever moves a level upward.
 */
#include "diagnosis/levels.h"

namespace pelorin {

int levelRank(std::string_view level) {
  if (level == kLevelSuccess) return 1;
  if (level == kLevelWarning) return 2;
  if (level == kLevelDanger) return 3;
  return 0;
}

void raiseLevel(std::string& current, std::string_view level) {
  // Equal ranks leave current unchanged.
  if (levelRank(level) > levelRank(current)) current = level;
}

}  // namespace pelorin
