// Fuzzes the report serialisation: a report is built from fuzzed texts and
// numbers (including NaN and infinities); its JSON text must always parse as
// well-formed UTF-8 JSON, carry valid texts through unchanged, and never hold
// a raw '<' (so that it can sit inside a script element). Also checks the
// string escaper alone and quoteText, which must never emit a control byte.
#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/report.h"
#include "report/export.h"
#include "report/json_writer.h"
#include "report/report_json.h"
#include "util/quote.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // n counts the continuation bytes the lead announces: 0 for 0xxxxxxx, 1 for 110xxxxx, 2 for
    // 1110xxxx, 3 for 11110xxx; 9 marks a byte no sequence starts with, such as a lone 10xxxxxx.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // Refuses a bad lead or a sequence cut short: for E4 B8 at the end, n is 2 and only 2 bytes
    // remain.
    if (n == 9 || s.size() - i <= n) {
      if (n == 0) {
        ++i;
        continue;
      }
      return false;
    }
    uint32_t cp = n == 1 ? c & 0x1f : n == 2 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char t = s[i + k];
      // Each continuation byte must be 10xxxxxx and adds its six low bits to the code point.
      if ((t & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte floor of 0x80, so it is overlong; F4 90 80 80 gives
    // 0x110000, past the top.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// Encoding validation makes the parser refuse ill-formed UTF-8, full precision lets doubles
// compare exactly, and stopping after the first value ignores anything behind it.
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseFullPrecisionFlag |
                                 rapidjson::kParseStopWhenDoneFlag;

void checkEscaper(std::string_view s) {
  // Wrapping in an array makes the escaped string a complete JSON value.
  std::string doc = "[";
  pelorin::appendJSONString(doc, s);
  doc += "]";
  check(doc.find('<') == std::string::npos);
  rapidjson::Document d;
  d.Parse<kParseFlags>(doc.data(), doc.size());
  check(!d.HasParseError() && d.IsArray() && d.Size() == 1 && d[0].IsString());
  // Only a NUL-free, valid UTF-8 text must come back byte for byte; other input need only yield
  // some string.
  if (s.find('\0') == std::string_view::npos && validUTF8(s))
    check(std::string_view(d[0].GetString(), d[0].GetStringLength()) == s);

  // Every byte quoteText emits is at least 0x20 and not DEL.
  for (unsigned char c : pelorin::quoteText(s)) check(c >= 0x20 && c != 0x7f);
}

double anyDouble(FuzzedDataProvider& in) {
  // Reinterpreting 64 fuzzed bits reaches every double, NaN, both infinities, negative zero and
  // subnormals included.
  return std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string nodeName = in.ConsumeRandomLengthString(64);
  std::string podName = in.ConsumeRandomLengthString(64);
  std::string text = in.ConsumeRandomLengthString(256);
  double number = anyDouble(in);
  int64_t integer = in.ConsumeIntegral<int64_t>();
  std::string rest = in.ConsumeRemainingBytesAsString();

  checkEscaper(text);
  checkEscaper(rest);
  std::string num;
  // A lone number must read back as a JSON number even for NaN or infinity; only a finite one must
  // keep its exact value.
  pelorin::appendJSONNumber(num, number);
  rapidjson::Document nd;
  nd.Parse<kParseFlags>(num.data(), num.size());
  check(!nd.HasParseError() && nd.IsNumber());
  if (std::isfinite(number)) check(nd.GetDouble() == number);

  pelorin::GlobalReport r;
  r.TimeCost = text;
  r.ProcessedAt = rest;
  // The same fuzzed values fill nodes, pods, JVM diagnostics, configuration and flat metrics, so
  // each part of the writer sees them.
  pelorin::NodeInfo& node = r.Nodes.emplace()[nodeName];
  node.Name = nodeName;
  node.CpuCapacityCores = number;
  pelorin::appendTo(node.CpuPctSeries, number);
  pelorin::appendTo(node.OSLogs, text);
  pelorin::PodInfo& pod = node.Pods.emplace()[podName];
  pod.Name = podName;
  pod.Namespace = text;
  pod.Restarts = integer;
  pod.MemMaxMiB = number;
  pelorin::appendTo(pod.Events, rest);
  pelorin::JVMDiag& diag = pod.JVMDiag.emplace();
  pelorin::appendTo(diag.Deadlocks, text);
  pelorin::appendTo(diag.HotThreads, pelorin::ThreadDetail{nodeName, podName, text, rest});
  pelorin::appendTo(diag.LeakObjects, pelorin::ObjectDelta{text, integer, integer});
  diag.RawLinks.emplace()[text] = rest;
  pelorin::JVMConfig& jc = pod.JVMConfig.emplace();
  jc.Raw = rest;
  jc.XmxMB = number;
  jc.HeapDump.DirExists = integer & 1;
  pelorin::ConfigCheck& cc = pod.ConfigCheck.emplace();
  pelorin::appendTo(cc.Messages, text);
  cc.MemLimitRequestRatio = number;
  pelorin::FlatMetric flat;
  flat.NodeName = nodeName;
  flat.PodName = podName;
  flat.DiagMsg = rest;
  flat.Gc.OldGenPct = number;
  pelorin::appendTo(r.FlatMetrics, flat);

  std::string json = pelorin::reportToJSON(r);
  // The whole report must hold no raw '<' and parse as one JSON object.
  check(json.find('<') == std::string::npos);
  rapidjson::Document d;
  d.Parse<kParseFlags>(json.data(), json.size());
  check(!d.HasParseError() && d.IsObject());
  // The node and pod keys read back as written when they are valid texts.
  bool plain = validUTF8(nodeName) && validUTF8(podName) &&
               nodeName.find('\0') == std::string::npos && podName.find('\0') == std::string::npos;
  // When both names are plain texts they must appear as keys: the node under "nodes", the pod
  // under that node's "pods".
  if (plain) {
    rapidjson::Value nodeKey(rapidjson::StringRef(nodeName.data(), nodeName.size()));
    rapidjson::Value podKey(rapidjson::StringRef(podName.data(), podName.size()));
    check(d.HasMember("nodes") && d["nodes"].IsObject() && d["nodes"].HasMember(nodeKey));
    const rapidjson::Value& n = d["nodes"][nodeKey];
    check(n.HasMember("pods") && n["pods"].IsObject() && n["pods"].HasMember(podKey));
  }
  return 0;
}
