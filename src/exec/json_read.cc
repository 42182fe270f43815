#include "exec/json_read.h"

#include <rapidjson/error/en.h>

#include "app/log.h"
#include "util/text.h"

namespace pelorin {

void JsonFill::typeError(std::string_view field, std::string_view expected) {
  if (error_.empty())
    error_ = "json: cannot unmarshal value into field " + std::string(field) + " of type " +
             std::string(expected);
}

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const JsonValue* jsonMember(const JsonValue& obj, std::string_view key) {
  if (!obj.IsObject()) return nullptr;
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    if (name == key) {
      exact = &it->value;
    } else if (equalFold(name, key)) {
      folded = &it->value;
    }
  }
  const JsonValue* v = exact ? exact : folded;
  if (v && v->IsNull()) return nullptr;
  return v;
}

void jsonString(const JsonValue& obj, std::string_view key, std::string& out, JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsString()) return fill.typeError(key, "string");
  out.assign(v->GetString(), v->GetStringLength());
}

void jsonInt64(const JsonValue& obj, std::string_view key, int64_t& out, JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsInt64()) return fill.typeError(key, "int64");
  out = v->GetInt64();
}

void jsonUint64(const JsonValue& obj, std::string_view key, uint64_t& out, JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsUint64()) return fill.typeError(key, "uint64");
  out = v->GetUint64();
}

void jsonStringList(const JsonValue& obj, std::string_view key, std::vector<std::string>& out,
                    JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsArray()) return fill.typeError(key, "[]string");
  out.clear();
  for (const auto& e : v->GetArray()) {
    if (e.IsString()) {
      out.emplace_back(e.GetString(), e.GetStringLength());
    } else {
      out.emplace_back();
      if (!e.IsNull()) fill.typeError(key, "string");
    }
  }
}

void jsonStringMap(const JsonValue& obj, std::string_view key,
                   std::map<std::string, std::string>& out, JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsObject()) return fill.typeError(key, "map[string]string");
  for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (it->value.IsString()) {
      out[name].assign(it->value.GetString(), it->value.GetStringLength());
    } else if (!it->value.IsNull()) {
      fill.typeError(key, "string");
    }
  }
}

void jsonArray(const JsonValue& obj, std::string_view key, JsonFill& fill,
               const std::function<void(const JsonValue&)>& each) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return;
  if (!v->IsArray()) return fill.typeError(key, "array");
  for (const auto& e : v->GetArray()) each(e);
}

const JsonValue* jsonObject(const JsonValue& obj, std::string_view key, JsonFill& fill) {
  const JsonValue* v = jsonMember(obj, key);
  if (!v) return nullptr;
  if (!v->IsObject()) {
    fill.typeError(key, "object");
    return nullptr;
  }
  return v;
}

bool unmarshalJSONLogged(std::string raw, std::string_view scene,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  if (trimSpace(raw).empty()) {
    logf("⚠️ [警告] JSON 内容为空，跳过解析: {}", scene);
    return false;
  }
  rapidjson::Document doc;
  doc.ParseInsitu<rapidjson::kParseDefaultFlags>(raw.data());
  if (doc.HasParseError()) {
    logf("⚠️ [警告] JSON 解析失败 [{}]: {} (offset {})", scene,
         rapidjson::GetParseError_En(doc.GetParseError()), doc.GetErrorOffset());
    return false;
  }
  JsonFill fill;
  fillRoot(doc, fill);
  if (!fill.error().empty()) {
    logf("⚠️ [警告] JSON 解析失败 [{}]: {}", scene, fill.error());
    return false;
  }
  return true;
}

}  // namespace pelorin
