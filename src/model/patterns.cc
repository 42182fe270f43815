/*
 * Compiles each JVM option pattern on its first request and keeps it for the rest of the process.
 * Every accessor binds a function-local static reference, so the language runs each compile once
 * even when threads race, and compilePatterns touches every accessor up front so that later calls
 * only read.
 */
#include "model/patterns.h"

namespace pelorin {

namespace {
const RE2& compiled(const char* pattern) {
  // Leaked on purpose: shared by every thread until the process ends.
  return *new RE2(pattern);
}
}  // namespace

const RE2& numRegex() {
  static const RE2& r = compiled("^[0-9]+$");
  return r;
}
const RE2& xmsRegex() {
  static const RE2& r = compiled(R"(-Xms([^\s]+))");
  return r;
}
const RE2& xmxRegex() {
  static const RE2& r = compiled(R"(-Xmx([^\s]+))");
  return r;
}
const RE2& metaRegex() {
  static const RE2& r = compiled(R"(-XX:MetaspaceSize=([^\s]+))");
  return r;
}
const RE2& metaMaxRegex() {
  static const RE2& r = compiled(R"(-XX:MaxMetaspaceSize=([^\s]+))");
  return r;
}
const RE2& maxRamPercentageRegex() {
  static const RE2& r = compiled(R"(-XX:MaxRAMPercentage=([^\s]+))");
  return r;
}
const RE2& maxRamRegex() {
  static const RE2& r = compiled(R"(-XX:MaxRAM=([^\s]+))");
  return r;
}
const RE2& heapDumpPathRegex() {
  static const RE2& r = compiled(R"(-XX:HeapDumpPath=([^\s]+))");
  return r;
}
const RE2& errorFileRegex() {
  static const RE2& r = compiled(R"(-XX:ErrorFile=([^\s]+))");
  return r;
}

void compilePatterns() {
  // The comma operator calls each accessor in turn and drops the results; only the initialisation
  // of their statics matters here.
  numRegex(), xmsRegex(), xmxRegex(), metaRegex(), metaMaxRegex(), heapDumpPathRegex(),
      errorFileRegex();
  maxRamPercentageRegex(), maxRamRegex();
}

}  // namespace pelorin
