#include "app/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exec/runner.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/paths.h"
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

double floatOr0(std::string_view v) {
  double d = 0;
  return parseFloat(v, d) ? d : 0;
}

int64_t intOr0(std::string_view v) {
  int64_t n = 0;
  return parseInt64(v, n) ? n : 0;
}

/// The file keys and the field each one sets.
void assignKey(std::string_view key, std::string_view value, PelorinConfig& cfg) {
  struct FloatKey { std::string_view key; double PelorinConfig::*field; };
  struct IntKey { std::string_view key; int64_t PelorinConfig::*field; };
  static constexpr FloatKey floats[] = {
      {"node_cpu_danger_pct", &PelorinConfig::NodeCpuDangerPct},
      {"node_mem_danger_pct", &PelorinConfig::NodeMemDangerPct},
      {"node_disk_danger_pct", &PelorinConfig::NodeDiskDangerPct},
      {"pod_mem_danger_pct", &PelorinConfig::PodMemDangerPct},
      {"pod_disk_danger_pct", &PelorinConfig::PodDiskDangerPct},
      {"old_gen_warn", &PelorinConfig::OldGenWarn},
      {"meta_warn_pct", &PelorinConfig::MetaWarnPct},
      {"cpu_throttle_warn_pct", &PelorinConfig::CpuThrottleWarnPct},
      {"gc_time_warn_pct", &PelorinConfig::GcTimeWarnPct},
  };
  static constexpr IntKey ints[] = {
      {"tcp_wait_warn", &PelorinConfig::TcpWaitWarn},
      {"fgc_danger", &PelorinConfig::FgcDanger},
      {"leak_min_bytes", &PelorinConfig::LeakMinBytes},
      {"sample_interval", &PelorinConfig::SampleInterval},
      {"sample_count", &PelorinConfig::SampleCount},
  };
  if (key == "target_namespace") cfg.TargetNamespace = std::string(value);
  if (key == "prom_url") cfg.PromUrl = std::string(value);
  for (const auto& f : floats)
    if (key == f.key) cfg.*f.field = floatOr0(value);
  for (const auto& i : ints)
    if (key == i.key) cfg.*i.field = intOr0(value);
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

void applyConfigLines(const std::vector<std::string>& lines, PelorinConfig& cfg) {
  std::string currentKey;
  for (const std::string& line : lines) {
    std::string_view text = withoutComment(line);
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
    assignKey(currentKey, trimChars(trimSpace(text.substr(colon + 1)), kValueCutset), cfg);
  }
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
  if (configFileMissing(flags.conf)) {
    if (flags.conf != kDefaultConfigName) {
      logf("❌ [错误] 指定的配置文件不存在: {}\n", flags.conf);
      return 1;
    }
    if (auto err = writeFileLogged(flags.conf, kDefaultConfigText, 0644))
      logf("⚠️ [警告] 初始化默认配置文件失败: {}", *err);
  } else {
    applyConfigLines(readFileLines(flags.conf), out);
  }
  applyCliOverrides(flags, out);
  return -1;
}

}  // namespace pelorin
