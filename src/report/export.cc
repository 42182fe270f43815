// Placeholder: the real stage lands with its own change.
#include "report/export.h"

namespace pelorin {
void exportResults(const GlobalReport&) {}
std::string reportToJSON(const GlobalReport&) { return {}; }
}  // namespace pelorin
