/*
 * Turns the JSON answers of requests over the proxy into the text the matching kubectl command
 * would print: a permission check as "yes"/"no", and node and pod usage rows from metrics lists.
 * Quantity strings become milli values through quantityMilli, which reads the digits into a
 * 128-bit integer and scales them by the suffix's powers of ten and two, rounding up. Each answer
 * is parsed in place and consumed; missing or wrongly typed members count as empty or zero, and an
 * answer that is no JSON object yields an empty string.
 */
#include "exec/kube_answers.h"

#include <map>
#include <vector>

#include "exec/json_read.h"
#include "util/numbers.h"

namespace pelorin {
namespace {

using Wide = __int128;

/// The digits of `s` as a number, with the count of digits after the point.
bool readDecimal(std::string_view s, Wide& value, int& fraction) {
  value = 0;
  fraction = 0;
  bool point = false, digits = false;
  for (char c : s) {
    // A second point is not skipped: it fails the digit test below and refuses the number.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // Checked before each multiply so that value*10 stays far inside __int128; a number of more
    // than about 31 digits is refused.
    if (value > (Wide(1) << 100)) return false;
    value = value * 10 + (c - '0');
    digits = true;
    if (point) ++fraction;
  }
  // An empty number or a lone "." has no digits and is refused.
  return digits;
}

/// `value` * 2^exp2 * 10^exp10, rounded up to a whole number.
std::optional<int64_t> scaleUp(Wide value, int exp10, int exp2) {
  // Below 10^-30 of a thousandth, any value under 2^100 rounds up to 1.
  if (exp10 < -30) return value > 0 ? 1 : 0;
  value <<= exp2;
  Wide divisor = 1;
  for (; exp10 > 0; --exp10) {
    value *= 10;
    // Stopping above 2^120 keeps the next multiply by 10 from overflowing.
    if (value > (Wide(1) << 120)) return std::nullopt;
  }
  for (; exp10 < 0; ++exp10) divisor *= 10;
  // Ceiling division, so any positive fraction of a milli counts as 1.
  Wide q = (value + divisor - 1) / divisor;
  if (q > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(q);
}

/// Parses `json` (consumed) into `doc`; whether it holds an object.
bool parse(rapidjson::Document& doc, std::string& json) {
  // A list or review answer must be an object; an array or scalar root counts as a failed parse.
  return !parseJsonDocument(doc, json).IsError() && doc.IsObject();
}

std::string stringOf(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = jsonMember(obj, key);
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : "";
}

/// The milli value of `usage[key]` (0 when missing).
int64_t usageMilli(const JsonValue* usage, std::string_view key) {
  if (!usage || !usage->IsObject()) return 0;
  return quantityMilli(stringOf(*usage, key)).value_or(0);
}

const JsonValue* objectAt(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = jsonMember(obj, key);
  return v && v->IsObject() ? v : nullptr;
}

/// The items array of a list, or nullptr.
const JsonValue* itemsOf(const JsonValue& root) {
  const JsonValue* v = jsonMember(root, "items");
  return v && v->IsArray() ? v : nullptr;
}

std::string cpuText(int64_t milli) { return std::to_string(milli) + "m"; }
// kubectl shows memory from Value() (whole bytes, rounded up) in MiB.
std::string memoryText(int64_t milli) {
  // Milli values are rounded up to whole bytes, then floored to MiB: 1048576500 milli gives
  // 1048577 bytes, which prints as "1Mi".
  return std::to_string(((milli + 999) / 1000) / (1024 * 1024)) + "Mi";
}
std::string percentText(int64_t used, int64_t available) {
  // Truncated toward zero: 250 of 1000 gives "25%". Callers pass only a positive `available`.
  return std::to_string(static_cast<int64_t>(static_cast<double>(used) /
                                             static_cast<double>(available) * 100)) +
         "%";
}

}  // namespace

std::optional<int64_t> quantityMilli(std::string_view q) {
  if (!q.empty() && q[0] == '+') q.remove_prefix(1);
  const std::optional<QuantityParts> parts = splitQuantity(q);
  if (!parts) return std::nullopt;
  Wide value = 0;
  int fraction = 0;
  if (!readDecimal(parts->number, value, fraction)) return std::nullopt;
  // The digits are in units of 10^-fraction, so milli needs 3 - fraction more powers of ten:
  // "0.0001" gives value 1, fraction 4, exp10 -1, and rounds up to 1.
  const int exp10 = 3 - fraction + static_cast<int>(parts->exp10);
  const int exp2 = parts->exp2;
  return scaleUp(value, exp10, exp2);
}

std::string canIText(std::string json) {
  rapidjson::Document doc;
  if (!parse(doc, json)) return "";
  const JsonValue* status = objectAt(doc, "status");
  if (!status) return "";
  const JsonValue* allowed = jsonMember(*status, "allowed");
  // A missing or non-boolean "allowed" reads as "no"; only an unparsable answer or one without a
  // status object gives "".
  return allowed && allowed->IsBool() && allowed->GetBool() ? "yes\n" : "no\n";
}

std::string topNodeRows(std::string metricsJson, std::string nodesJson) {
  rapidjson::Document metrics, nodes;
  // Without metrics items no rows are printed, whatever the node list holds.
  if (!parse(metrics, metricsJson) || !itemsOf(metrics) || itemsOf(metrics)->Empty()) return "";
  // The allocatable CPU and memory of every listed node.
  std::map<std::string, std::pair<int64_t, int64_t>> allocatable;
  std::vector<std::string> listed;
  if (parse(nodes, nodesJson) && itemsOf(nodes)) {
    for (const JsonValue& n : itemsOf(nodes)->GetArray()) {
      if (!n.IsObject()) continue;
      const JsonValue* meta = objectAt(n, "metadata");
      const JsonValue* status = objectAt(n, "status");
      std::string name = meta ? stringOf(*meta, "name") : "";
      const JsonValue* alloc = status ? objectAt(*status, "allocatable") : nullptr;
      // A node with no name is keyed by the empty string.
      allocatable[name] = {usageMilli(alloc, "cpu"), usageMilli(alloc, "memory")};
      listed.push_back(name);
    }
  }
  std::string out;
  for (const JsonValue& m : itemsOf(metrics)->GetArray()) {
    if (!m.IsObject()) continue;
    const JsonValue* meta = objectAt(m, "metadata");
    const std::string name = meta ? stringOf(*meta, "name") : "";
    const JsonValue* usage = objectAt(m, "usage");
    const int64_t cpu = usageMilli(usage, "cpu"), mem = usageMilli(usage, "memory");
    out += name + "   " + cpuText(cpu);
    auto it = allocatable.find(name);
    // The percent column appears only when the allocatable value is known and positive, so there
    // is no division by zero.
    if (it != allocatable.end() && it->second.first > 0)
      out += "   " + percentText(cpu, it->second.first);
    out += "   " + memoryText(mem);
    if (it != allocatable.end() && it->second.second > 0)
      out += "   " + percentText(mem, it->second.second);
    out += "\n";
    // Erasing marks the node as printed, so the loop below writes "<unknown>" rows only for listed
    // nodes that have no metrics.
    if (it != allocatable.end()) allocatable.erase(it);
  }
  for (const std::string& name : listed)
    if (allocatable.count(name)) out += name + "   <unknown>   <unknown>   <unknown>   <unknown>\n";
  return out;
}

std::string topPodRows(std::string metricsJson, bool withNamespace) {
  rapidjson::Document metrics;
  if (!parse(metrics, metricsJson) || !itemsOf(metrics)) return "";
  std::string out;
  for (const JsonValue& m : itemsOf(metrics)->GetArray()) {
    if (!m.IsObject()) continue;
    const JsonValue* meta = objectAt(m, "metadata");
    int64_t cpu = 0, mem = 0;
    const JsonValue* containers = jsonMember(m, "containers");
    if (containers && containers->IsArray()) {
      for (const JsonValue& c : containers->GetArray()) {
        if (!c.IsObject()) continue;
        // A pod's usage is the sum over its containers; containers without usage add 0.
        cpu += usageMilli(objectAt(c, "usage"), "cpu");
        mem += usageMilli(objectAt(c, "usage"), "memory");
      }
    }
    if (withNamespace) out += (meta ? stringOf(*meta, "namespace") : "") + "   ";
    out += (meta ? stringOf(*meta, "name") : "") + "   " + cpuText(cpu) + "   " + memoryText(mem) +
           "\n";
  }
  return out;
}

}  // namespace pelorin
