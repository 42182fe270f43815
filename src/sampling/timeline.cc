// Placeholder: the real stage lands with its own change.
#include "sampling/timeline.h"

namespace pelorin {
void runDynamicSamplingEngine(GlobalReport&) {}
}  // namespace pelorin
