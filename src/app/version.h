// Build-stamped version texts (generated at build time).
#pragma once

namespace pelorin {
extern const char* const ScriptVersion;  // "v1.1.3"
extern const char* const BuildTime;      // YYYY-MM-DDTHH:MM:SS+HHMM
extern const char* const GitCommit;      // seven-character commit id
}  // namespace pelorin
