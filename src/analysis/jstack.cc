// Placeholder: the real stage lands with its own change.
#include "analysis/jstack.h"

namespace pelorin {
JstackParse parseJstackStream(std::string_view) { return {}; }
JstackIntersection calcJstackIntersection(const SnapshotMap&, const SnapshotMap&, const SnapshotMap&) { return {}; }
}  // namespace pelorin
