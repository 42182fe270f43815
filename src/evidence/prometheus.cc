// Placeholder: the real stage lands with its own change.
#include "evidence/prometheus.h"

namespace pelorin {
void collectPrometheusMetrics(GlobalReport&) {}
double queryPrometheus(const std::string&) { return 0; }
}  // namespace pelorin
