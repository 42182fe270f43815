// Placeholder: the real stage lands with its own change.
#include "analysis/gc_heap.h"

namespace pelorin {
JstatDelta calcJstatDelta(std::string_view, std::string_view) { return {}; }
List<ObjectDelta> calcJmapDelta(std::string_view, std::string_view, int64_t) { return {}; }
}  // namespace pelorin
