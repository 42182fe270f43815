// Stage 4: the T0 / T7 / T15 sampling timeline.
#pragma once

#include "model/report.h"

namespace pelorin {

void runDynamicSamplingEngine(GlobalReport& report);

}  // namespace pelorin
