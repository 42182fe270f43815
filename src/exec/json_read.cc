#include "exec/json_read.h"

#include <emmintrin.h>

#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <sys/mman.h>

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

  bool Null() {
    return scalar([&] { return doc_.Null(); });
  }
  bool Bool(bool b) {
    return scalar([&] { return doc_.Bool(b); });
  }
  bool Int(int i) {
    return scalar([&] { return doc_.Int(i); });
  }
  bool Uint(unsigned u) {
    return scalar([&] { return doc_.Uint(u); });
  }
  bool Int64(int64_t i) {
    return scalar([&] { return doc_.Int64(i); });
  }
  bool Uint64(uint64_t u) {
    return scalar([&] { return doc_.Uint64(u); });
  }
  bool Double(double d) {
    return scalar([&] { return doc_.Double(d); });
  }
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

/// Forwards the reader's events to `Next`, refusing a text nested deeper than
/// kMaxJsonDepth: with the iterative reader, which keeps its own stack on the
/// heap, a text of any depth is read without recursion, and one far deeper
/// than any real answer ends early.
template <class Next>
class DepthLimit {
 public:
  explicit DepthLimit(Next& next) : next_(next) {}

  bool Null() { return next_.Null(); }
  bool Bool(bool b) { return next_.Bool(b); }
  bool Int(int i) { return next_.Int(i); }
  bool Uint(unsigned u) { return next_.Uint(u); }
  bool Int64(int64_t i) { return next_.Int64(i); }
  bool Uint64(uint64_t u) { return next_.Uint64(u); }
  bool Double(double d) { return next_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return next_.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return next_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return next_.Key(s, n, copy); }
  bool StartObject() { return enter() && next_.StartObject(); }
  bool StartArray() { return enter() && next_.StartArray(); }
  bool EndObject(rapidjson::SizeType n) { return --depth_, next_.EndObject(n); }
  bool EndArray(rapidjson::SizeType n) { return --depth_, next_.EndArray(n); }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    return false;
  }

  Next& next_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
};

constexpr unsigned kReadFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;

/// A text parsed in place whose white space the reader skips 16 bytes at a
/// time (a pretty-printed listing is largely indentation).
struct InsituText : rapidjson::InsituStringStream {
  InsituText(char* text, size_t size) : rapidjson::InsituStringStream(text), end(text + size) {}
  const char* end;  // the terminating NUL
};

}  // namespace
}  // namespace pelorin

// The reader may keep a copy of the stream in registers, as it does for its own.
template <>
struct rapidjson::StreamTraits<pelorin::InsituText> {
  enum { copyOptimization = 1 };
};

namespace pelorin {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

/// Found by argument-dependent lookup from the reader in place of its
/// byte-by-byte loop; reads no byte past the text's end.
void SkipWhitespace(InsituText& in) {
  char* p = in.src_;
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8('\t');
  while (in.end - p >= 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, space), _mm_cmpeq_epi8(s, lf)),
                                 _mm_or_si128(_mm_cmpeq_epi8(s, cr), _mm_cmpeq_epi8(s, tab)));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) {
      in.src_ = p + __builtin_ctz(other);
      return;
    }
    p += 16;
  }
  while (p < in.end && isJsonSpace(*p)) ++p;
  in.src_ = p;
}

/// Memory for the document of a large text: one anonymous mapping of half
/// the text's size (only the pages the document touches are ever backed),
/// asked for transparent huge pages, so that building the document takes
/// hundreds of page faults instead of one per 4 KiB. Empty for small texts
/// and when the mapping fails; the pool then takes its chunks from the heap.
class DocumentArena {
 public:
  explicit DocumentArena(size_t textBytes) {
    constexpr size_t kMinText = 8u << 20, kHugePage = 2u << 20;
    if (textBytes < kMinText) return;
    size_t size = (textBytes / 2 + kHugePage - 1) & ~(kHugePage - 1);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, size, MADV_HUGEPAGE);
    base_ = p;
    size_ = size;
  }
  ~DocumentArena() {
    if (base_) ::munmap(base_, size_);
  }
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;

  /// A pool that starts in the arena, or an ordinary one.
  std::unique_ptr<rapidjson::MemoryPoolAllocator<>> pool() const {
    constexpr size_t kChunk = 1u << 20;
    if (!base_) return std::make_unique<rapidjson::MemoryPoolAllocator<>>();
    return std::make_unique<rapidjson::MemoryPoolAllocator<>>(base_, size_, kChunk);
  }

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

/// The warning text of a failed parse.
std::string parseErrorText(const rapidjson::ParseResult& parsed, bool tooDeep) {
  std::string what = tooDeep ? fmt::format("nesting deeper than {} levels", kMaxJsonDepth)
                             : rapidjson::GetParseError_En(parsed.Code());
  return fmt::format("{} (offset {})", what, parsed.Offset());
}

bool decodeLogged(std::string& raw, std::string_view scene, const JsonKeepTree* keep,
                  const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  if (trimSpace(raw).empty()) {
    logf("⚠️ [警告] JSON 内容为空，跳过解析: {}", scene);
    return false;
  }
  DocumentArena arena(keep ? raw.size() : 0);
  std::unique_ptr<rapidjson::MemoryPoolAllocator<>> pool = arena.pool();
  rapidjson::Document doc(pool.get());
  rapidjson::ParseResult parsed;
  bool tooDeep = false;
  if (keep) {
    // Parsed in place, so the reader copies no string of the text (most of
    // which is skipped); the kept ones are copied into the document, and the
    // text goes before the shapes are filled: peak memory stays near the
    // text's size.
    auto generate = [&](rapidjson::Document& d) {
      InsituText in(raw.data(), raw.size());
      KeepFilter filter(d, *keep);
      DepthLimit<KeepFilter> limited(filter);
      rapidjson::Reader reader;
      parsed = reader.Parse<kReadFlags>(in, limited);
      tooDeep = limited.tooDeep();
      return !parsed.IsError();
    };
    doc.Populate(generate);
    std::string().swap(raw);
  } else {
    parsed = parseJsonDocument(doc, raw, &tooDeep);
  }
  if (parsed.IsError()) {
    logf("⚠️ [警告] JSON 解析失败 [{}]: {}", scene, parseErrorText(parsed, tooDeep));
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

rapidjson::ParseResult parseJsonDocument(rapidjson::Document& doc, std::string& text,
                                         bool* tooDeep) {
  rapidjson::ParseResult parsed;
  bool deep = false;
  auto generate = [&](rapidjson::Document& d) {
    rapidjson::InsituStringStream in(text.data());
    DepthLimit<rapidjson::Document> limited(d);
    rapidjson::Reader reader;
    parsed = reader.Parse<kReadFlags>(in, limited);
    deep = limited.tooDeep();
    return !parsed.IsError();
  };
  doc.Populate(generate);
  if (tooDeep) *tooDeep = deep;
  return parsed;
}

bool unmarshalJSONLogged(std::string raw, std::string_view scene,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  return decodeLogged(raw, scene, nullptr, fillRoot);
}

bool unmarshalJSONLogged(std::string raw, std::string_view scene, const JsonKeepTree& keep,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot) {
  return decodeLogged(raw, scene, &keep, fillRoot);
}

}  // namespace pelorin
