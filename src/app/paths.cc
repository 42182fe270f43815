// Placeholder: the real stage lands with its own change.
#include "app/paths.h"

namespace pelorin {
std::string reportDir;
std::string rawDir;
void setupDirectories(const std::string&) {}
std::string joinPath(const std::string& a, const std::string& b) { return a + "/" + b; }
std::string cleanPath(const std::string& p) { return p; }
}  // namespace pelorin
