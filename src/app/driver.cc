// Placeholder: the real stage lands with its own change.
#include "app/driver.h"

namespace pelorin {
int runMain(int, char**) { return 0; }
}  // namespace pelorin
