/*
 * Builds the Prometheus instant-query address and PromQL texts for one pod, and reads one number
 * out of the answer body. A query goes from cpuPeakQuery or restartIncreaseQuery through
 * promQueryUrl, which joins the trimmed endpoint with the form-encoded text. An answer goes
 * through promSampleRead: JSON parse, a shape check of data.result by resultSeries, then the first
 * series' value string. promSampleValue turns the absent case into 0.
 */
#include "evidence/prom_query.h"

#include <rapidjson/document.h>

#include "exec/json_read.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/url.h"

namespace pelorin {
namespace {

/// The series list of an answer, or nullptr when the answer does not have
/// the expected shape. A missing or null member is simply empty.
const JsonValue* resultSeries(const JsonValue& root, bool& shapeOk) {
  // Starts true so that a missing data or result returns nullptr with shapeOk still true, which
  // the caller reads as an empty result (figure 0), while false means no answer at all.
  shapeOk = true;
  if (root.IsNull()) return nullptr;
  if (!root.IsObject()) return shapeOk = false, nullptr;
  const JsonValue* data = jsonMember(root, "data");
  if (!data) return nullptr;
  if (!data->IsObject()) return shapeOk = false, nullptr;
  const JsonValue* result = jsonMember(*data, "result");
  if (!result) return nullptr;
  if (!result->IsArray()) return shapeOk = false, nullptr;
  // Every series is checked, not only the first one that is read, so a wrong-typed later series
  // still rejects the whole answer; null entries are passed over.
  for (const JsonValue& series : result->GetArray()) {
    if (series.IsNull()) continue;
    if (!series.IsObject()) return shapeOk = false, nullptr;
    const JsonValue* value = jsonMember(series, "value");
    if (value && !value->IsArray()) return shapeOk = false, nullptr;
  }
  return result;
}

}  // namespace

std::string formEncode(std::string_view s) { return percentEncode(s, true); }

std::string promEndpoint(std::string_view promUrl) {
  while (!promUrl.empty() && promUrl.back() == '/') promUrl.remove_suffix(1);
  return std::string(promUrl) + "/api/v1/query";
}

std::string promQueryUrl(std::string_view promUrl, std::string_view promQL) {
  return promEndpoint(promUrl) + "?query=" + formEncode(promQL);
}

std::string promLabelValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Example: a pod name a"b becomes a\"b, so the quote cannot close the label value early.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string cpuPeakQuery(std::string_view pod, std::string_view ns) {
  return "max_over_time( (sum by (pod) (rate(container_cpu_usage_seconds_total{pod=\"" +
         promLabelValue(pod) + "\", namespace=\"" + promLabelValue(ns) +
         "\", container!=\"\", container!=\"POD\"}[5m])))[30m:1m] ) * 1000";
}

std::string restartIncreaseQuery(std::string_view pod, std::string_view ns) {
  return "sum(increase(kube_pod_container_status_restarts_total{pod=\"" + promLabelValue(pod) +
         "\", namespace=\"" + promLabelValue(ns) + "\"}[30m]))";
}

double promSampleValue(std::string_view body) { return promSampleRead(body).value_or(0); }

std::optional<double> promSampleRead(std::string_view body) {
  if (body.find('\0') != std::string_view::npos)
    return std::nullopt;  // the reader would stop there
  std::string text(body);
  rapidjson::Document doc;
  if (parseJsonDocument(doc, text).IsError()) return std::nullopt;
  bool shapeOk = false;
  const JsonValue* result = resultSeries(doc, shapeOk);
  if (!shapeOk) return std::nullopt;
  // A valid answer with no series, or with no data or result at all, gives the figure 0 rather
  // than absent.
  if (!result || result->Empty()) return 0;
  const JsonValue* value = jsonMember((*result)[0], "value");
  // The value is a [time, "figure"] pair; a short pair or a non-string figure still counts as a
  // readable answer and gives 0.
  if (!value || value->Size() < 2 || !(*value)[1].IsString()) return 0;
  return numberOr0(std::string_view((*value)[1].GetString(), (*value)[1].GetStringLength()));
}

}  // namespace pelorin
