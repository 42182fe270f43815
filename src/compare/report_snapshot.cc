/*
 * Reads the text of metrics.json into a ReportSnapshot. The text must parse and must hold a string
 * script_version and a nodes value that is an object or null; otherwise the result carries one of
 * two messages and no snapshot. Nodes and their pods are flattened into one record list, each node
 * before its pods. Missing or wrongly typed fields inside records become empty strings or absent
 * values, not errors.
 */
#include "compare/report_snapshot.h"

#include <rapidjson/document.h>

#include "compare/figures.h"
#include "exec/json_read.h"

namespace pelorin {
namespace {

using Json = rapidjson::Value;

constexpr std::string_view kNotJson = "metrics.json 不是有效的 JSON";
constexpr std::string_view kNotReport =
    "metrics.json 中没有 Pelorin 报告应有的 script_version 与 nodes";

// A non-object yields nullptr instead of a lookup, so the result can be passed straight on as the
// next object to search.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.IsObject()) return nullptr;
  auto it = obj.FindMember(Json(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> stringAt(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->IsString()) return std::nullopt;
  return std::string(v->GetString(), v->GetStringLength());
}

std::string stringOr(const Json& obj, std::string_view key, std::string fallback) {
  return stringAt(obj, key).value_or(std::move(fallback));
}

// A missing or non-array findings value gives nullopt, meaning unknown; an array, even an empty
// one, gives a known list, and its entries' non-string fields become "".
std::optional<std::vector<FindingSnapshot>> findingsOf(const Json& record) {
  const Json* list = member(record, "findings");
  if (!list || !list->IsArray()) return std::nullopt;
  std::vector<FindingSnapshot> out;
  for (const Json& f : list->GetArray())
    out.push_back({stringOr(f, "code", ""), stringOr(f, "level", ""), stringOr(f, "message", "")});
  return out;
}

void readFigures(const Json& pod, RecordSnapshot& out) {
  for (const FigureDef& figure : podFigures()) {
    const Json* v = member(pod, figure.member);
    if (v && !figure.inner.empty()) v = member(*v, figure.inner);
    // A missing or non-numeric value leaves the figure out of the map, so the comparison treats it
    // as unknown, not as 0.
    if (v && v->IsNumber()) out.figures.emplace(std::string(figure.key), v->GetDouble());
  }
}

RecordSnapshot nodeRecord(const std::string& key, const Json& node) {
  RecordSnapshot r;
  // The node's own name field wins; the key under nodes is used only when it is missing.
  r.subject = {RecordKind::Node, "", stringOr(node, "name", key)};
  r.node = r.subject.name;
  r.level = stringAt(node, "diag_level");
  r.findings = findingsOf(node);
  return r;
}

RecordSnapshot podRecord(const std::string& key, const Json& pod, const std::string& node) {
  RecordSnapshot r;
  r.subject = {RecordKind::Pod, stringOr(pod, "namespace", ""), stringOr(pod, "name", key)};
  r.node = node;
  r.level = stringAt(pod, "diag_level");
  r.findings = findingsOf(pod);
  readFigures(pod, r);
  return r;
}

std::string keyOf(const Json::ConstMemberIterator& it) {
  return std::string(it->name.GetString(), it->name.GetStringLength());
}

void readNodes(const Json& nodes, ReportSnapshot& out) {
  for (auto n = nodes.MemberBegin(); n != nodes.MemberEnd(); ++n) {
    if (!n->value.IsObject()) continue;
    out.records.push_back(nodeRecord(keyOf(n), n->value));
    // Pods take the name the node record ended up with, so they match the node even when its key
    // differs from its name.
    const std::string nodeName = out.records.back().subject.name;
    const Json* pods = member(n->value, "pods");
    // A node without a pods object is still recorded, just with no pod records.
    if (!pods || !pods->IsObject()) continue;
    for (auto p = pods->MemberBegin(); p != pods->MemberEnd(); ++p)
      if (p->value.IsObject()) out.records.push_back(podRecord(keyOf(p), p->value, nodeName));
  }
}

}  // namespace

SnapshotRead readReportSnapshot(std::string_view metricsJson) {
  rapidjson::Document doc;
  // Read without recursion and to a bounded depth: a report directory may
  // come from anyone.
  std::string text(metricsJson);
  if (parseJsonDocument(doc, text).IsError()) return {std::nullopt, std::string(kNotJson)};
  const Json* version = member(doc, "script_version");
  const Json* nodes = member(doc, "nodes");
  // A nodes value of null is accepted and yields a report with no records.
  if (!version || !version->IsString() || !nodes || !(nodes->IsObject() || nodes->IsNull()))
    return {std::nullopt, std::string(kNotReport)};
  ReportSnapshot report;
  report.scriptVersion = version->GetString();
  report.processedAt = stringOr(doc, "processed_at", "");
  if (nodes->IsObject()) readNodes(*nodes, report);
  return {std::move(report), ""};
}

}  // namespace pelorin
