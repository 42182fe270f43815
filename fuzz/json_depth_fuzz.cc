// Fuzzes the JSON reader at any depth: the input itself through both
// decoding paths, and the input wrapped in N levels of arrays or objects
// (N from its first three bytes, up to 2 million). No depth may crash the
// reader; a text nested deeper than kMaxJsonDepth is refused, a value within
// it reads wrapped as it reads alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/k8s_decode.h"
#include "evidence/prom_query.h"
#include "exec/json_read.h"
#include "util/log.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

/// `inner` inside `depth` levels of arrays, or of objects {"data": ...}.
std::string wrapped(std::string_view inner, size_t depth, bool objects) {
  std::string out;
  out.reserve(inner.size() + depth * (objects ? 10 : 2));
  for (size_t i = 0; i < depth; ++i) out += objects ? "{\"data\":" : "[";
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += objects ? '}' : ']';
  return out;
}

/// Whether the text parses (through the depth-limited reader).
bool parses(std::string text) {
  rapidjson::Document doc;
  return !pelorin::parseJsonDocument(doc, text).IsError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string logSink;
  static bool once = (pelorin::logToBuffer(&logSink), true);
  (void)once;
  logSink.clear();
  std::string_view all(reinterpret_cast<const char*>(data), size);

  // The input as it is, on both paths and as a Prometheus answer.
  pelorin::K8sNodeSummary summary;
  pelorin::unmarshalJSONLogged(std::string(all), "fuzz", pelorin::nodeSummaryKeys(),
                               [&](const pelorin::JsonValue& root, pelorin::JsonFill& fill) {
                                 pelorin::decodeNodeSummary(root, fill, summary);
                               });
  pelorin::unmarshalJSONLogged(std::string(all), "fuzz",
                               [](const pelorin::JsonValue&, pelorin::JsonFill&) {});
  (void)pelorin::promSampleRead(all);
  if (size < 3) return 0;

  // The rest of the input at a depth from its first bytes.
  const size_t depth = (size_t{data[0]} << 16 | size_t{data[1]} << 8 | data[2]) & 0x1FFFFF;
  const bool objects = depth & 1;
  std::string inner(all.substr(3));
  if (inner.find('\0') != std::string::npos) return 0;  // the in-place reader ends at a NUL
  const bool plain = parses(inner);
  std::string deep = wrapped(inner, depth, objects);
  const bool deepOk = parses(deep);
  // An inner text without structure (no bracket, brace, comma or quote) is
  // one value or none: wrapped within the limit it reads as it reads alone.
  // (A text with structure may be refused alone and read wrapped: "],[".)
  const bool flat = inner.find_first_of("[]{},\"") == std::string::npos &&
                    inner.find_first_not_of(" \t\r\n") != std::string::npos;
  if (flat && depth <= pelorin::kMaxJsonDepth) check(deepOk == plain);
  if (depth > pelorin::kMaxJsonDepth) check(!deepOk);
  // Within the limit, only the inner text's own depth can refuse it.
  if (plain && depth <= pelorin::kMaxJsonDepth / 2 && inner.size() < pelorin::kMaxJsonDepth / 2)
    check(deepOk);
  // A depth far past the limit as a node summary or a Prometheus answer:
  // refused with a warning, never a crash.
  if (depth > pelorin::kMaxJsonDepth) {
    check(!pelorin::promSampleRead(deep).has_value());
    logSink.clear();
    check(
        !pelorin::unmarshalJSONLogged(deep, "node summary", pelorin::nodeSummaryKeys(),
                                      [&](const pelorin::JsonValue& root, pelorin::JsonFill& fill) {
                                        pelorin::decodeNodeSummary(root, fill, summary);
                                      }));
    check(logSink.find("JSON 解析失败") != std::string::npos);
  }
  return 0;
}
