#include "exec/json_read.h"

#include <rapidjson/error/en.h>

#include "util/log.h"
#include "util/text.h"

namespace pelorin {

void JsonFill::typeError(std::string_view field, std::string_view expected) {
  if (error_.empty())
    error_ = "json: cannot unmarshal value into field " + std::string(field) + " of type " +
             std::string(expected);
}

const JsonValue* jsonMember(const JsonValue& obj, std::string_view key) {
  if (!obj.IsObject()) return nullptr;
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    if (name == key) {
      exact = &it->value;
    } else if (equalFoldAscii(name, key)) {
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

namespace {

// Forwards the reader's events to a document, dropping every member that the
// keep tree does not name (and everything inside it). Kept strings and keys
// are copied into the document, so that it does not depend on the text.
class KeepFilter {
 public:
  KeepFilter(rapidjson::Document& doc, const JsonKeepTree& root) : doc_(doc), root_(&root) {}

  bool Null() { return scalar([&] { return doc_.Null(); }); }
  bool Bool(bool b) { return scalar([&] { return doc_.Bool(b); }); }
  bool Int(int i) { return scalar([&] { return doc_.Int(i); }); }
  bool Uint(unsigned u) { return scalar([&] { return doc_.Uint(u); }); }
  bool Int64(int64_t i) { return scalar([&] { return doc_.Int64(i); }); }
  bool Uint64(uint64_t u) { return scalar([&] { return doc_.Uint64(u); }); }
  bool Double(double d) { return scalar([&] { return doc_.Double(d); }); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return scalar([&] { return doc_.RawNumber(s, n, true); });
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return scalar([&] { return doc_.String(s, n, true); });
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(true); }
  bool EndArray(rapidjson::SizeType) { return close(false); }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipDepth_ > 0) return true;
    const JsonKeepTree* tree = frames_.back().tree;
    if (tree->children.empty()) {
      next_ = tree;
    } else {
      next_ = nullptr;
      std::string_view key(s, n);
      for (const auto& c : tree->children)
        if (equalFoldAscii(key, c.key)) next_ = &c;
      if (!next_) {
        skipNext_ = true;
        return true;
      }
    }
    ++frames_.back().count;
    return doc_.Key(s, n, true);
  }

 private:
  struct Frame {
    const JsonKeepTree* tree;
    bool object;
    rapidjson::SizeType count;
  };

  // The keep node of the value that starts now.
  const JsonKeepTree* treeOfNextValue() const {
    if (frames_.empty()) return root_;
    return frames_.back().object ? next_ : frames_.back().tree;
  }

  template <class Emit>
  bool scalar(Emit emit) {
    if (skipDepth_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    return emit();
  }

  bool open(bool object) {
    if (skipDepth_ > 0 || skipNext_) {
      skipNext_ = false;
      ++skipDepth_;
      return true;
    }
    const JsonKeepTree* tree = treeOfNextValue();
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    frames_.push_back({tree, object, 0});
    return object ? doc_.StartObject() : doc_.StartArray();
  }

  bool close(bool object) {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    rapidjson::SizeType count = frames_.back().count;
    frames_.pop_back();
    return object ? doc_.EndObject(count) : doc_.EndArray(count);
  }

  rapidjson::Document& doc_;
  const JsonKeepTree* root_;
  std::vector<Frame> frames_;
  const JsonKeepTree* next_ = nullptr;
  bool skipNext_ = false;
  int skipDepth_ = 0;
};

bool decodeLogged(std::string& raw, std::string_view scene, const JsonKeepTree* keep,
                  const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  if (trimSpace(raw).empty()) {
    logf("⚠️ [警告] JSON 内容为空，跳过解析: {}", scene);
    return false;
  }
  rapidjson::Document doc;
  rapidjson::ParseResult parsed;
  if (keep) {
    // Parsed in place, so the reader copies no string of the text (most of
    // which is skipped); the kept ones are copied into the document, and the
    // text goes before the shapes are filled: peak memory stays near the
    // text's size.
    auto generate = [&](rapidjson::Document& d) {
      rapidjson::InsituStringStream in(raw.data());
      KeepFilter filter(d, *keep);
      rapidjson::Reader reader;
      parsed = reader.Parse<rapidjson::kParseInsituFlag>(in, filter);
      return !parsed.IsError();
    };
    doc.Populate(generate);
    std::string().swap(raw);
  } else {
    doc.ParseInsitu<rapidjson::kParseDefaultFlags>(raw.data());
    parsed = rapidjson::ParseResult(doc.GetParseError(), doc.GetErrorOffset());
  }
  if (parsed.IsError()) {
    logf("⚠️ [警告] JSON 解析失败 [{}]: {} (offset {})", scene,
         rapidjson::GetParseError_En(parsed.Code()), parsed.Offset());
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

}  // namespace

bool unmarshalJSONLogged(std::string raw, std::string_view scene,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  return decodeLogged(raw, scene, nullptr, fillRoot);
}

bool unmarshalJSONLogged(std::string raw, std::string_view scene, const JsonKeepTree& keep,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  return decodeLogged(raw, scene, &keep, fillRoot);
}

}  // namespace pelorin
