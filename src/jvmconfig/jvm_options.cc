#include "jvmconfig/jvm_options.h"

#include <cmath>

#include "jvmconfig/dump_volume.h"
#include "model/patterns.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/secrets.h"
#include "util/text.h"

namespace pelorin {

namespace {

constexpr std::string_view kQuotes = "\"'";
constexpr std::string_view kHeapDumpSwitch = "-XX:+HeapDumpOnOutOfMemoryError";
const char* const kJavaEnvNames[] = {"JAVA_OPTS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};

bool isJavaEnvName(std::string_view name) {
  for (const char* n : kJavaEnvNames)
    if (name == n) return true;
  return false;
}

/// Reads a size's number like strconv.ParseFloat; on failure returns its error
/// text. "NaN", "Inf" and "Infinity" are no sizes (the JVM refuses them), so they
/// fail as invalid syntax instead of carrying a non-number into the report.
std::optional<std::string> readNumber(std::string_view text, double& out) {
  auto failure = [&](const char* why) {
    return "strconv.ParseFloat: parsing " + quoteText(text) + ": " + why;
  };
  if (!parseFloat(text, out)) return failure("invalid syntax");
  if (std::isnan(out)) return failure("invalid syntax");
  if (std::isinf(out)) {
    std::string lower = toLowerAscii(trimChars(text, "+-"));
    return failure(lower == "inf" || lower == "infinity" ? "invalid syntax" : "value out of range");
  }
  return std::nullopt;
}

/// One unit row: the suffix and its factor into megabytes.
struct MemoryUnit {
  std::string_view suffix;
  double toMB;
};

// Tested in this order; the binary suffixes first, then the JVM letters.
const MemoryUnit kBinaryUnits[] = {{"Gi", 1024}, {"Mi", 1}, {"Ki", 1.0 / 1024}};
const MemoryUnit kJvmUnits[] = {{"T", 1024 * 1024}, {"t", 1024 * 1024}, {"G", 1024},
                                {"g", 1024},        {"M", 1},           {"m", 1},
                                {"K", 1.0 / 1024},  {"k", 1.0 / 1024}};
// The JVM reads a size without a unit letter as bytes.
constexpr double kBytesToMB = 1.0 / (1024 * 1024);

// Splits `text` into its number part and its factor into megabytes.
std::string_view splitUnit(std::string_view text, double& toMB) {
  toMB = kBytesToMB;
  if (text.size() >= 2)
    for (const auto& u : kBinaryUnits)
      if (endsWith(text, u.suffix)) {
        toMB = u.toMB;
        return text.substr(0, text.size() - 2);
      }
  if (text.size() <= 1) return text;
  for (const auto& u : kJvmUnits)
    if (endsWith(text, u.suffix)) {
      toMB = u.toMB;
      return text.substr(0, text.size() - 1);
    }
  return text;  // a digit or another letter: the whole text, as bytes
}

/// Everything before the last "/", cleaned ("." without a "/").
std::string parentDir(std::string_view p) {
  size_t slash = p.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

bool hasPathVariable(std::string_view p) {
  return contains(p, "%p") || contains(p, "%t") || contains(p, "%h") || contains(p, "%e");
}

struct Candidate {
  const char* label;
  std::string text;
  std::string masked;  ///< the text as shown: masked element by element before the join
};

}  // namespace

double parseMemoryToMB(std::string_view raw) {
  std::string_view text = trimSpace(trimChars(raw, kQuotes));
  if (text.empty()) return 0;
  if (endsWith(text, ",")) text.remove_suffix(1);
  double toMB = kBytesToMB;
  std::string_view number = splitUnit(text, toMB);
  double value = 0;
  if (auto err = readNumber(number, value)) {
    logf("     ├─ [警告] 解析内存值失败 [{}]: {}", raw, *err);
    return 0;
  }
  return value * toMB;
}

double extractJVMOptionMB(std::string_view raw, const RE2& re) {
  re2::StringPiece value;
  if (!RE2::PartialMatch(raw, re, &value)) return 0;
  return parseMemoryToMB(std::string_view(value.data(), value.size()));
}

std::string extractJVMOptionValue(std::string_view raw, const RE2& re) {
  re2::StringPiece value;
  if (!RE2::PartialMatch(raw, re, &value)) return "";
  return std::string(trimSpace(trimChars(std::string_view(value.data(), value.size()), kQuotes)));
}

std::string extractFileDir(std::string_view path) {
  std::string_view p = trimSpace(path);
  if (p.empty()) return "";
  p = trimChars(p, kQuotes);
  if (hasPathVariable(p)) return parentDir(p);
  if (endsWith(p, "/")) {
    while (endsWith(p, "/")) p.remove_suffix(1);
    return std::string(p);
  }
  size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (!contains(last, ".")) return std::string(p);
  return parentDir(p);
}

namespace {

/// The path the option `pattern` gives in `text` and its directory.
DumpTarget dumpTargetOf(std::string_view text, const RE2& pattern) {
  DumpTarget t;
  t.Path = extractJVMOptionValue(text, pattern);
  t.Dir = extractFileDir(t.Path);
  return t;
}

}  // namespace

std::optional<JVMConfig> parseJVMOptions(std::string_view raw) {
  std::string_view text = trimSpace(raw);
  if (text.empty()) return std::nullopt;
  JVMConfig c;
  c.XmsMB = extractJVMOptionMB(text, xmsRegex());
  c.XmxMB = extractJVMOptionMB(text, xmxRegex());
  c.MetaspaceSizeMB = extractJVMOptionMB(text, metaRegex());
  c.MaxMetaspaceSizeMB = extractJVMOptionMB(text, metaMaxRegex());
  c.HeapDumpOnOOM = contains(text, kHeapDumpSwitch);
  c.HeapDump = dumpTargetOf(text, heapDumpPathRegex());
  c.ErrorFile = dumpTargetOf(text, errorFileRegex());
  c.MaxMemoryMB = c.XmxMB + c.MaxMetaspaceSizeMB;
  c.MaxRAMPercentage = numberOr0(extractJVMOptionValue(text, maxRamPercentageRegex()));
  c.MaxRAMMB = extractJVMOptionMB(text, maxRamRegex());
  bool anySize = c.XmsMB > 0 || c.XmxMB > 0 || c.MetaspaceSizeMB > 0 || c.MaxMetaspaceSizeMB > 0 ||
                 c.MaxRAMPercentage > 0 || c.MaxRAMMB > 0;
  if (!anySize && !c.HeapDumpOnOOM && c.HeapDump.Path.empty() && c.ErrorFile.Path.empty())
    return std::nullopt;
  return c;
}

std::string extractJavaEnvOptions(const std::vector<K8sEnvVar>& envs) {
  std::vector<std::string> found;
  for (const auto& e : envs) {
    if (!isJavaEnvName(e.Name)) continue;
    std::string_view value = trimSpace(e.Value);
    if (value.empty()) continue;
    found.emplace_back(value);
    logf("     ├─ [环境变量] 发现 Java 选项 [{}]={}", e.Name, quoteText(maskSecrets(value)));
  }
  return joinStrings(found, " ");
}

std::optional<JVMConfig> extractPodJVMConfig(const std::vector<K8sContainerSpec>& containers,
                                             const std::vector<K8sVolumeSpec>& volumes) {
  if (containers.empty()) {
    logLine("     ├─ [警告] Pod 无容器定义，跳过 JVM 配置提取");
    return std::nullopt;
  }
  for (size_t i = 0; i < containers.size(); ++i) {
    const K8sContainerSpec& c = containers[i];
    logf("     ├─ [解析] 正在检查容器 [{}] (索引:{}) 的 JVM 参数...", c.Name, i);
    // The env text (and its log lines) comes first, whichever field wins.
    std::string env = extractJavaEnvOptions(c.Env);
    const Candidate sources[] = {
        {"command", joinStrings(c.Command, " "), joinStrings(maskArgv(c.Command), " ")},
        {"args", joinStrings(c.Args, " "), joinStrings(maskArgv(c.Args), " ")},
        {"env", env, maskSecrets(env)}};
    for (const auto& s : sources) {
      if (s.text.empty()) continue;
      std::optional<JVMConfig> config = parseJVMOptions(s.text);
      if (!config) continue;
      config->ContainerName = c.Name;
      config->Source = s.label;
      config->Raw = s.masked;  // sizes and paths were read from the clear text
      logf("     ├─ [成功] 从容器 [{}] 的 {} 字段提取到 JVM 配置", c.Name, s.label);
      bindDumpVolumeInfo(&*config, c.VolumeMounts, volumes);
      return config;
    }
  }
  logLine("     ├─ [提示] 未从任何容器中提取到 JVM 参数");
  return std::nullopt;
}

}  // namespace pelorin
