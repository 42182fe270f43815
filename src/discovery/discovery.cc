// Placeholder: the real stage lands with its own change.
#include "discovery/discovery.h"

namespace pelorin {
void discoverTopologyJSON(GlobalReport&) {}
double parseK8sCpu(std::string_view) { return 0; }
double parseK8sMem(std::string_view) { return 0; }
std::string formatDisplayTime(std::string_view t) { return std::string(t); }
}  // namespace pelorin
