// The process-wide patterns, compiled once and shared read-only.
#pragma once

#include <re2/re2.h>

namespace pelorin {

const RE2& numRegex();               // ^[0-9]+$
const RE2& xmsRegex();               // -Xms([^\s]+)
const RE2& xmxRegex();               // -Xmx([^\s]+)
const RE2& metaRegex();              // -XX:MetaspaceSize=([^\s]+)
const RE2& metaMaxRegex();           // -XX:MaxMetaspaceSize=([^\s]+)
const RE2& maxRamPercentageRegex();  // -XX:MaxRAMPercentage=([^\s]+)
const RE2& maxRamRegex();            // -XX:MaxRAM=([^\s]+)
const RE2& heapDumpPathRegex();      // -XX:HeapDumpPath=([^\s]+)
const RE2& errorFileRegex();         // -XX:ErrorFile=([^\s]+)

/// Compiles all patterns; called once at program start (later calls are free).
void compilePatterns();

}  // namespace pelorin
