#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "exec/runner.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {

const char* const kDefaultConfigText =
    "target_namespace: \"\" \n"
    "target_pods: []\n"
    "prom_url: \"\" \n"
    "node_cpu_danger_pct: 85.0\n"
    "node_mem_danger_pct: 85.0\n"
    "node_disk_danger_pct: 85.0\n"
    "pod_mem_danger_pct: 90.0\n"
    "pod_disk_danger_pct: 90.0\n"
    "tcp_wait_warn: 50\n"
    "fgc_danger: 1\n"
    "old_gen_warn: 85.0\n"
    "meta_warn_pct: 90.0\n"
    "leak_min_bytes: 1048576\n"
    "sample_interval: 3\n"
    "sample_count: 5\n";

namespace {

constexpr std::string_view kDefaultConfigName = "config.yaml";
constexpr std::string_view kValueCutset = "\"' ";
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 1024 * 1024;

/// The values a number key takes: above `low` (or from it, when
/// `lowIncluded`) up to and with `high`; `text` says so to the user, before
/// the kind's noun.
struct Range {
  double low;
  bool lowIncluded;
  double high;
  std::string_view text;
};

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
constexpr Range kPercent{0, true, 100, "介于 0 到 100 之间的"};
constexpr Range kPositive{0, false, kNoLimit, "大于 0 的"};
constexpr Range kNonNegative{0, true, kNoLimit, "大于等于 0 的"};

/// The field a number key sets; its type is the key's kind (any number, or
/// a whole number).
using NumberField = std::variant<double PelorinConfig::*, int64_t PelorinConfig::*>;

struct NumberKey {
  std::string_view key;
  NumberField field;
  Range range;
};

// fgc_danger counts from 1: the rule fires when a JVM's full collections
// reach it, so 0 would flag every JVM.
constexpr NumberKey kNumberKeys[] = {
    {"node_cpu_danger_pct", &PelorinConfig::NodeCpuDangerPct, kPercent},
    {"node_mem_danger_pct", &PelorinConfig::NodeMemDangerPct, kPercent},
    {"node_disk_danger_pct", &PelorinConfig::NodeDiskDangerPct, kPercent},
    {"pod_mem_danger_pct", &PelorinConfig::PodMemDangerPct, kPercent},
    {"pod_disk_danger_pct", &PelorinConfig::PodDiskDangerPct, kPercent},
    {"tcp_wait_warn", &PelorinConfig::TcpWaitWarn, kNonNegative},
    {"fgc_danger", &PelorinConfig::FgcDanger, kPositive},
    {"old_gen_warn", &PelorinConfig::OldGenWarn, kPercent},
    {"meta_warn_pct", &PelorinConfig::MetaWarnPct, kPercent},
    {"leak_min_bytes", &PelorinConfig::LeakMinBytes, kNonNegative},
    {"sample_interval", &PelorinConfig::SampleInterval, kPositive},
    {"sample_count", &PelorinConfig::SampleCount, kPositive},
    {"cpu_throttle_warn_pct", &PelorinConfig::CpuThrottleWarnPct, kPercent},
    {"gc_time_warn_pct", &PelorinConfig::GcTimeWarnPct, kPercent},
    {"hot_thread_cpu_pct", &PelorinConfig::HotThreadCpuPct, kPercent},
    {"blocked_threads_warn", &PelorinConfig::BlockedThreadsWarn, kPositive},
    {"os_log_window_min", &PelorinConfig::OsLogWindowMin, kPositive},
};

struct TextKey {
  std::string_view key;
  std::string PelorinConfig::*field;
};

constexpr TextKey kTextKeys[] = {
    {"target_namespace", &PelorinConfig::TargetNamespace},
    {"prom_url", &PelorinConfig::PromUrl},
};

bool within(const Range& r, double v) {
  return (r.lowIncluded ? v >= r.low : v > r.low) && v <= r.high;  // false for NaN
}

/// Any number the float conversion reads.
std::optional<double> readNumber(std::string_view v) {
  double d = 0;
  return parseFloat(v, d) ? std::optional<double>(d) : std::nullopt;
}

/// A decimal integer (clamped to 64 bits), or a finite decimal number
/// without a fraction such as 50.0 or 1e3.
std::optional<int64_t> readWhole(std::string_view v) {
  int64_t n = 0;
  if (parseInt64(v, n)) return n;
  std::optional<double> d = readNumber(v);
  if (!d || !std::isfinite(*d) || *d != std::trunc(*d)) return std::nullopt;
  if (*d >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (*d < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*d);
}

/// Sets the field of `k` from `value`; false when the value is refused.
bool assignNumber(const NumberKey& k, std::string_view value, PelorinConfig& cfg) {
  if (auto real = std::get_if<double PelorinConfig::*>(&k.field)) {
    std::optional<double> d = readNumber(value);
    if (!d || !within(k.range, *d)) return false;
    cfg.*(*real) = *d;
    return true;
  }
  std::optional<int64_t> n = readWhole(value);
  if (!n || !within(k.range, static_cast<double>(*n))) return false;
  cfg.*std::get<int64_t PelorinConfig::*>(k.field) = *n;
  return true;
}

/// What `k` takes, in words: its range and its kind.
std::string allowedText(const NumberKey& k) {
  const bool whole = std::holds_alternative<int64_t PelorinConfig::*>(k.field);
  return std::string(k.range.text) + (whole ? "整数" : "数");
}

/// Sets the field of a known key; an unknown key changes nothing. Returns
/// the refusal of a bad number (its line number left for the caller).
std::optional<ConfigError> assignKey(std::string_view key, std::string_view value,
                                     PelorinConfig& cfg) {
  for (const auto& t : kTextKeys)
    if (key == t.key) cfg.*t.field = std::string(value);
  for (const auto& k : kNumberKeys)
    if (key == k.key && !assignNumber(k, value, cfg))
      return ConfigError{0, std::string(key), std::string(value), allowedText(k)};
  return std::nullopt;
}

/// Where the value of a line starts: after the dash of a list item or after
/// the first colon, past blanks; npos when the line has neither.
size_t valueStart(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  size_t start;
  if (first != std::string_view::npos && line.substr(first, 2) == "- ") {
    start = first + 2;
  } else {
    start = line.find(':');
    if (start == std::string_view::npos) return start;
    ++start;
  }
  size_t v = line.find_first_not_of(" \t", start);
  return v == std::string_view::npos ? line.size() : v;
}

}  // namespace

std::string_view withoutComment(std::string_view line) {
  size_t hash = line.find('#');
  if (hash == std::string_view::npos) return line;
  size_t v = valueStart(line);
  if (v != std::string_view::npos && v < hash && (line[v] == '"' || line[v] == '\'')) {
    size_t close = line.find(line[v], v + 1);
    if (close != std::string_view::npos && close > hash) hash = line.find('#', close + 1);
  }
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

std::optional<ConfigError> applyConfigLines(const std::vector<std::string>& lines,
                                            PelorinConfig& cfg) {
  std::string currentKey;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = withoutComment(lines[i]);
    std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) continue;
    if (trimmed.size() >= 2 && trimmed[0] == '-' && trimmed[1] == ' ') {
      if (currentKey == "target_pods") {
        std::string_view item = trimChars(trimSpace(trimmed.substr(1)), kValueCutset);
        if (!item.empty()) cfg.TargetPods.emplace_back(item);
      }
      continue;
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    currentKey = std::string(trimSpace(text.substr(0, colon)));
    std::string_view value = trimChars(trimSpace(text.substr(colon + 1)), kValueCutset);
    if (auto err = assignKey(currentKey, value, cfg)) {
      err->line = i + 1;
      return err;
    }
  }
  return std::nullopt;
}

std::string configErrorText(std::string_view path, const ConfigError& err) {
  return fmt::format("❌ [错误] 配置文件 {} 第 {} 行: {} 的值 {} 无效，应为{}", path, err.line,
                     err.key, quoteText(err.value), err.allowed);
}

std::vector<std::string> readFileLines(const std::string& path) {
  std::vector<std::string> lines;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logf("⚠️ [警告] 读取配置文件失败 [{}]: {}", path, osError("open", path, errno));
    return lines;
  }
  std::string pending;
  pending.reserve(kInitialLineBuffer);
  std::string failure;
  char buf[64 * 1024];
  while (failure.empty()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = osError("read", path, errno);
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      std::string_view piece = chunk.substr(0, lf);
      // A line together with its line feed must fit the largest buffer.
      if (pending.size() + piece.size() >= kMaxLineBuffer) {
        failure = "token too long";
        break;
      }
      pending.append(piece);
      if (lf == std::string_view::npos) break;
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      lines.push_back(std::move(pending));
      pending.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  ::close(fd);
  if (!failure.empty()) {
    logf("⚠️ [警告] 扫描配置文件失败 [{}]: {}", path, failure);
    return lines;
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    lines.push_back(std::move(pending));
  }
  return lines;
}

bool configFileMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void applyCliOverrides(const CliFlags& flags, PelorinConfig& cfg) {
  if (!flags.ns.empty()) cfg.TargetNamespace = flags.ns;
  if (!flags.pod.empty()) cfg.TargetPods = {flags.pod};
  if (!flags.prom.empty()) cfg.PromUrl = flags.prom;
}

int loadOrInitConfig(const CliFlags& flags, PelorinConfig& out) {
  PelorinConfig cfg = out;
  if (configFileMissing(flags.conf)) {
    if (flags.conf != kDefaultConfigName) {
      logf("❌ [错误] 指定的配置文件不存在: {}\n", flags.conf);
      return 1;
    }
    if (auto err = writeFileLogged(flags.conf, kDefaultConfigText, 0644))
      logf("⚠️ [警告] 初始化默认配置文件失败: {}", *err);
  } else if (auto err = applyConfigLines(readFileLines(flags.conf), cfg)) {
    logLine(configErrorText(flags.conf, *err));
    return 2;
  }
  applyCliOverrides(flags, cfg);
  out = std::move(cfg);
  return -1;
}

}  // namespace pelorin
