/*
 * Process-wide settings and report directory strings, default-initialised here.
 */
#include "model/settings.h"

namespace pelorin {

PelorinConfig config;
std::string reportDir;
std::string rawDir;

}  // namespace pelorin
