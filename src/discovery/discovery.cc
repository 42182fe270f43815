#include "discovery/discovery.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "discovery/k8s_decode.h"
#include "exec/commands.h"
#include "exec/json_read.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "jvmconfig/dump_volume.h"
#include "jvmconfig/heap_sizing.h"
#include "jvmconfig/jvm_options.h"
#include "util/deadline.h"
#include "util/kube_name.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {

namespace {

constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;

std::string capacityOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

/// The node's record; its stats summary is asked for with at most
/// `summarySec` (none when 0: the stage's time is up).
NodeInfo nodeRecord(const K8sNodeItem& item, int64_t summarySec, const KubeAccess& kube) {
  NodeInfo node;
  node.Name = item.Name;
  node.CpuCapacityCores = parseK8sCpu(capacityOf(item.Capacity, "cpu")) / 1000;
  node.MemCapacityMiB = parseK8sMem(capacityOf(item.Capacity, "memory"));
  node.Pods.emplace();

  if (summarySec == 0 || !kube.permits(KubePermission::NodeProxy)) return node;
  K8sNodeSummary summary;
  unmarshalJSONLogged(
      runKube(cmdNodeStatsSummary(kube.target, item.Name), summarySec), "node summary " + item.Name,
      nodeSummaryKeys(),
      [&](const JsonValue& root, JsonFill& fill) { decodeNodeSummary(root, fill, summary); });
  if (summary.CapacityBytes != 0) {
    node.DiskUsagePct =
        static_cast<double>(summary.UsedBytes) / static_cast<double>(summary.CapacityBytes) * 100;
    node.DiskCapacityGB = static_cast<double>(summary.CapacityBytes) / kBytesPerGiB;
  }
  return node;
}

/// Logs the name that breaks the Kubernetes name rules; false for it.
bool nameAllowed(bool ok, std::string_view kind, std::string_view name) {
  if (!ok)
    logf("⚠️ [警告] 名称不符合 Kubernetes 命名规则，已跳过: {} {}", kind,
         quoteText(name));
  return ok;
}

/// Whether every name of the pod that may reach a command line keeps the
/// Kubernetes rules (the node's only when the pod is bound to one); logs the
/// first that does not.
bool podNamesAllowed(const K8sPodItem& pod) {
  if (!nameAllowed(isKubeLabel(pod.Namespace), "Namespace", pod.Namespace) ||
      !nameAllowed(isKubeSubdomain(pod.Name), "Pod", pod.Name) ||
      (!pod.NodeName.empty() && !nameAllowed(isKubeSubdomain(pod.NodeName), "Node", pod.NodeName)))
    return false;
  for (const auto& c : pod.Containers)
    if (!nameAllowed(isKubeLabel(c.Name), "Container", c.Name)) return false;
  return true;
}

/// The namespace and name filters of the run.
bool matchesFilters(const K8sPodItem& pod, const PelorinConfig& config) {
  if (!config.TargetNamespace.empty() && config.TargetNamespace != pod.Namespace) return false;
  if (config.TargetPods.empty()) return true;
  for (const auto& keyword : config.TargetPods)
    if (contains(pod.Name, keyword)) return true;
  return false;
}

/// Restarts, start text, and the last termination of a pod's containers.
struct RestartHistory {
  int64_t restarts = 0;
  std::string startedAt;
  int64_t exitCode = 0;
  std::string reason;
  std::string waitingReason;  ///< of the first waiting container
};

RestartHistory restartHistory(const std::vector<K8sContainerStatus>& statuses) {
  RestartHistory h;
  for (const auto& s : statuses) {
    if (s.RestartCount > h.restarts) h.restarts = s.RestartCount;
    if (h.waitingReason.empty() && s.StateWaiting) h.waitingReason = s.StateWaiting->Reason;
    if (h.startedAt.empty() && s.StateRunning && !s.StateRunning->StartedAt.empty())
      h.startedAt = s.StateRunning->StartedAt;
    if (s.LastStateTerminated) {
      h.exitCode = s.LastStateTerminated->ExitCode;
      h.reason = s.LastStateTerminated->Reason;
    }
  }
  return h;
}

void sumResources(const std::vector<K8sContainerSpec>& containers, PodInfo& pod) {
  for (const auto& c : containers) {
    pod.CpuReq += parseK8sCpu(capacityOf(c.Resources.Requests, "cpu"));
    pod.CpuLim += parseK8sCpu(capacityOf(c.Resources.Limits, "cpu"));
    pod.MemReq += parseK8sMem(capacityOf(c.Resources.Requests, "memory"));
    pod.MemLim += parseK8sMem(capacityOf(c.Resources.Limits, "memory"));
  }
}

/// The memory limit in megabytes of the container named `name`; 0 when it
/// has none or there is no such container.
double containerMemLimit(const std::vector<K8sContainerSpec>& containers, std::string_view name) {
  for (const auto& c : containers)
    if (c.Name == name) return parseK8sMem(capacityOf(c.Resources.Limits, "memory"));
  return 0;
}

/// Whether a word of a container's command or args (split at white space,
/// so that "sh -c 'exec java ...'" counts) names the java launcher: "java"
/// or a path ending in "/java".
bool runsJava(const std::vector<K8sContainerSpec>& containers) {
  auto isJava = [](std::string_view word) { return word == "java" || endsWith(word, "/java"); };
  for (const auto& c : containers) {
    for (const auto* part : {&c.Command, &c.Args}) {
      for (const std::string& text : *part) {
        size_t at = 0;
        for (std::string_view w = nextWord(text, at); !w.empty(); w = nextWord(text, at))
          if (isJava(trimChars(w, "\"'"))) return true;
      }
    }
  }
  return false;
}

std::string qualifiedPodKey(std::string_view ns, std::string_view name) {
  return std::string(ns) + "/" + std::string(name);
}

}  // namespace

std::string podMapKey(std::map<std::string, PodInfo>& pods, std::string_view ns,
                      std::string_view name) {
  std::string plain(name);
  auto same = pods.find(plain);
  if (same != pods.end()) {
    if (same->second.Namespace == ns) return plain;  // the same pod again: replaced
    // A second pod of this name: both take the qualified key.
    std::string moved = qualifiedPodKey(same->second.Namespace, plain);
    auto node = pods.extract(same);
    node.key() = moved;
    pods.insert(std::move(node));
    return qualifiedPodKey(ns, name);
  }
  // Names keep no "/", so a qualified key never meets a plain one.
  for (const auto& [key, pod] : pods)
    if (pod.Name == name && key != plain) return qualifiedPodKey(ns, name);
  return plain;
}

namespace {

/// The in-pod checks of a recorded pod's dump directories, run after every
/// pod is recorded.
struct PathCheck {
  const NodeInfo* node;
  std::string ns, pod;
  JVMConfig* config;
};

void recordTargetPod(const K8sPodItem& item, std::map<std::string, NodeInfo>& nodes,
                     const KubeAccess& kube, std::vector<PathCheck>& checks) {
  std::optional<JVMConfig> jvm = extractPodJVMConfig(item.Containers, item.Volumes);
  if (jvm) applyRamPercentageHeap(*jvm, containerMemLimit(item.Containers, jvm->ContainerName));
  // Only a pod on a listed node has its paths checked, and only where exec is permitted.
  const bool checkPaths = nodes.count(item.NodeName) > 0 && kube.permits(KubePermission::PodExec);
  NodeInfo& node = nodes[item.NodeName];
  if (!node.Pods) {
    node.Name = item.NodeName;
    node.Pods.emplace();
  }

  RestartHistory history = restartHistory(item.ContainerStatuses);
  PodInfo pod;
  pod.Name = item.Name;
  pod.Namespace = item.Namespace;
  pod.Status = item.Phase;
  pod.StartedAt = formatDisplayTime(history.startedAt);
  pod.Restarts = history.restarts;
  pod.ExitCode = history.exitCode;
  pod.RestartReason = history.reason;
  pod.WaitingReason = history.waitingReason;
  pod.IsJava = true;
  pod.SpecShowsJvm = jvm.has_value() || runsJava(item.Containers);
  sumResources(item.Containers, pod);
  pod.JVMConfig = std::move(jvm);
  if (!item.Containers.empty()) pod.DefaultContainer = item.Containers.front().Name;
  PodInfo& stored = (*node.Pods)[podMapKey(*node.Pods, item.Namespace, item.Name)] = std::move(pod);
  // The map's elements stay where they are when keys move or others arrive.
  if (stored.JVMConfig && checkPaths)
    checks.push_back({&node, item.Namespace, item.Name, &*stored.JVMConfig});
}

/// Runs `count` calls of `work` on the discovery workers within one deadline
/// of `stageSec` seconds; `work(i, deadline)` decides what a late item does
/// and returns false for it. Logs how many items found the time up.
void boundedWithin(size_t count, const DiscoveryLimits& limits, int64_t stageSec,
                   std::string_view what,
                   const std::function<bool(size_t, const StageDeadline&)>& work) {
  const StageDeadline deadline{std::chrono::seconds(stageSec)};
  std::atomic<size_t> late{0};
  forEachBounded(count, limits.workers, [&](size_t i) {
    if (!work(i, deadline)) late.fetch_add(1);
  });
  if (size_t n = late.load(); n > 0)
    logf("⚠️ [警告] {}超过 {} 秒时限，{} 项未执行", what, stageSec, n);
}

/// The node records, each with its stats summary, asked for on the workers.
void recordNodes(const std::vector<K8sNodeItem>& items, std::map<std::string, NodeInfo>& nodes,
                 const DiscoveryLimits& limits, const KubeAccess& kube) {
  std::vector<const K8sNodeItem*> allowed;
  for (const auto& item : items)
    if (nameAllowed(isKubeSubdomain(item.Name), "Node", item.Name)) allowed.push_back(&item);
  std::vector<NodeInfo> records(allowed.size());
  boundedWithin(allowed.size(), limits, limits.summariesStageSec, "节点 stats summary 采集",
                [&](size_t i, const StageDeadline& deadline) {
                  const int64_t sec = deadline.limitSec(limits.summarySec);
                  records[i] = nodeRecord(*allowed[i], sec, kube);
                  return sec > 0;
                });
  for (size_t i = 0; i < allowed.size(); ++i) nodes[allowed[i]->Name] = std::move(records[i]);
}

/// The dump directory checks of every recorded pod, on the workers.
void runPathChecks(const std::vector<PathCheck>& checks, const DiscoveryLimits& limits,
                   const KubeTarget& target) {
  boundedWithin(checks.size(), limits, limits.pathChecksStageSec, "Pod 路径检查",
                [&](size_t i, const StageDeadline& deadline) {
                  if (deadline.passed()) return false;
                  const PathCheck& c = checks[i];
                  inspectPodJVMConfig(c.node, c.ns, c.pod, c.config, target);
                  return true;
                });
}

// ---- RFC 3339 reading ----

/// Reads exactly `n` digits at `pos`.
bool readDigits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

/// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// Seconds since the epoch of an RFC 3339 time, or false when it is not one.
bool parseRFC3339(std::string_view s, int64_t& epoch) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!readDigits(s, pos, 4, year) || !expect(s, pos, '-') || !readDigits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !readDigits(s, pos, 2, day) || !expect(s, pos, 'T') ||
      !readDigits(s, pos, 2, hour) || !expect(s, pos, ':') || !readDigits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !readDigits(s, pos, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!readDigits(s, pos, 2, oh) || !expect(s, pos, ':') || !readDigits(s, pos, 2, om) ||
        oh > 23 || om > 59)
      return false;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  epoch = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

}  // namespace

std::optional<double> parseK8sQuantity(std::string_view q, int extraExp10) {
  std::string_view s = trimSpace(q);
  const size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  const std::optional<QuantityParts> parts = splitQuantity(s.substr(sign));
  if (!parts) return std::nullopt;
  std::string_view number = s.substr(0, sign + parts->number.size());
  const int64_t exp10 = parts->exp10;
  const int exp2 = parts->exp2;
  // The decimal scale goes into the text, so that the one rounding is the
  // reading of the number: "3920m" as cores times 1000 reads "3920e0".
  double v = 0;
  if (!parseFloat(fmt::format("{}e{}", number, exp10 + extraExp10), v) || !std::isfinite(v))
    return std::nullopt;
  v = std::ldexp(v, exp2);
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v == 0 ? 0.0 : v;  // "-0" reads as 0
}

double parseK8sCpu(std::string_view q) { return parseK8sQuantity(q, 3).value_or(0); }

double parseK8sMem(std::string_view q) {
  return std::ldexp(parseK8sQuantity(q, 0).value_or(0), -20);
}

std::optional<int64_t> rfc3339Epoch(std::string_view t) {
  int64_t epoch = 0;
  if (!parseRFC3339(t, epoch)) return std::nullopt;
  return epoch;
}

std::string formatDisplayTime(std::string_view t) {
  std::string_view s = trimSpace(t);
  if (s.empty()) return "";
  int64_t epoch = 0;
  if (!parseRFC3339(s, epoch)) return std::string(s);
  time_t tt = static_cast<time_t>(epoch);
  struct tm local {};
  if (!localtime_r(&tt, &local)) return std::string(s);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void discoverTopology(GlobalReport& report, const PelorinConfig& cfg, const DiscoveryLimits& limits,
                      const KubeAccess& kube) {
  if (!report.Nodes) report.Nodes.emplace();
  auto& nodes = *report.Nodes;

  K8sNodeList nodeList;
  if (kube.permits(KubePermission::ListNodes))
    unmarshalJSONLogged(runKube(cmdListNodes(kube.target), limits.listingSec, kMaxListingOutput),
                        "node list", nodeListKeys(), [&](const JsonValue& root, JsonFill& fill) {
                          decodeNodeList(root, fill, nodeList);
                        });
  recordNodes(nodeList.Items, nodes, limits, kube);

  std::vector<PathCheck> checks;
  K8sPodList podList;
  unmarshalJSONLogged(
      runKube(cmdListPods(kube.target, cfg.TargetNamespace), limits.listingSec, kMaxListingOutput),
      "pod list", podListKeys(),
      [&](const JsonValue& root, JsonFill& fill) { decodePodList(root, fill, podList); });
  for (const auto& item : podList.Items) {
    if (!matchesFilters(item, cfg) || !podNamesAllowed(item)) continue;
    if (item.NodeName.empty()) {
      report.UnscheduledPods.push_back(unscheduledPod(item));
    } else {
      recordTargetPod(item, nodes, kube, checks);
    }
  }
  runPathChecks(checks, limits, kube.target);
}

UnscheduledPod unscheduledPod(const K8sPodItem& item) {
  UnscheduledPod out{item.Namespace, item.Name, "", ""};
  for (const K8sPodCondition& c : item.Conditions) {
    if (c.Type != "PodScheduled" || c.Status == "True") continue;
    out.Reason = c.Reason;
    out.Message = c.Message;
    break;
  }
  return out;
}

void discoverTopologyJSON(GlobalReport& report, const RunContext& ctx) {
  discoverTopology(report, ctx.config, {}, ctx.kube);
}

}  // namespace pelorin
