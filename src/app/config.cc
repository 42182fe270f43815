// Placeholder: the real stage lands with its own change.
#include "app/config.h"

namespace pelorin {
PelorinConfig config;
CliFlags cli;
const char* const kDefaultConfigText = "";
void applyConfigLines(const std::vector<std::string>&, PelorinConfig&) {}
std::vector<std::string> readFileLines(const std::string&) { return {}; }
void loadOrInitConfig() {}
}  // namespace pelorin
