// Stage 2: node system-log trouble lines and the Warning events of unhealthy pods.
#pragma once

#include "model/report.h"

namespace pelorin {

void collectEventsAndOSLogs(GlobalReport& report);

}  // namespace pelorin
