// Placeholder: the real stage lands with its own change.
#include "evidence/os_logs_events.h"

namespace pelorin {
void collectEventsAndOSLogs(GlobalReport&) {}
}  // namespace pelorin
