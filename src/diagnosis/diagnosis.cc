// Placeholder: the real stage lands with its own change.
#include "diagnosis/diagnosis.h"

namespace pelorin {
void buildStructuredData(GlobalReport&, const std::string&) {}
}  // namespace pelorin
