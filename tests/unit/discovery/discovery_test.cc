// Discovery against realistic kubectl JSON, answered by the stand-in kubectl.
#include "discovery/discovery.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/run_context.h"
#include "support/kit.h"
#include "support/log_capture.h"
#include "util/text.h"

namespace pelorin {

using testing::FakeKubectl;
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = std::string(PELORIN_SOURCE_DIR) + "/tests/unit/discovery/fixtures";
const std::string kHostileDir = "/data/x';touch${IFS}/tmp/pelorin-pwned;'";

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  GlobalReport discover(std::string* messages, FakeKubectl& /*answering on PATH*/) {
    GlobalReport report;
    report.Nodes.emplace();
    LogCapture log;
    discoverTopologyJSON(report, ctx_);
    *messages = log.messages();
    return report;
  }

  RunContext ctx_;
  std::optional<std::string> savedTz_;
};

TEST_F(Discovery, NodesPodsAndJvmConfigFromTheListings) {
  ctx_.config.TargetNamespace = "prod";
  ctx_.config.TargetPods = {"order", "pay"};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  const auto& nodes = *report.Nodes;

  // Nodes: the three listed ones and node-x, named only by target pods.
  ASSERT_EQ(nodes.size(), 4u);
  const NodeInfo& a = nodes.at("node-a");
  EXPECT_EQ(a.Name, "node-a");
  EXPECT_DOUBLE_EQ(a.CpuCapacityCores, 3.92);
  EXPECT_DOUBLE_EQ(a.MemCapacityMiB, 15935.7890625);
  EXPECT_DOUBLE_EQ(a.DiskCapacityGB, 100);
  EXPECT_DOUBLE_EQ(a.DiskUsagePct, 40);
  const NodeInfo& b = nodes.at("node-b");
  EXPECT_DOUBLE_EQ(b.CpuCapacityCores, 8);
  EXPECT_DOUBLE_EQ(b.MemCapacityMiB, 65536);
  EXPECT_DOUBLE_EQ(b.DiskCapacityGB, 0);  // capacityBytes 0
  EXPECT_DOUBLE_EQ(b.DiskUsagePct, 0);
  const NodeInfo& c = nodes.at("node-c");
  EXPECT_DOUBLE_EQ(c.CpuCapacityCores, 0);              // no "cpu"
  EXPECT_DOUBLE_EQ(c.MemCapacityMiB, 953.67431640625);  // "1G": 10^9 bytes
  EXPECT_DOUBLE_EQ(c.DiskCapacityGB, 0);                // summary failed
  ASSERT_TRUE(c.Pods.has_value());
  EXPECT_TRUE(c.Pods->empty());
  const NodeInfo& x = nodes.at("node-x");
  EXPECT_EQ(x.Name, "node-x");
  EXPECT_DOUBLE_EQ(x.CpuCapacityCores, 0);
  EXPECT_DOUBLE_EQ(x.MemCapacityMiB, 0);

  // Filters: exact namespace, a node, keywords by case-sensitive substring.
  ASSERT_TRUE(a.Pods.has_value());
  std::vector<std::string> aPods, bPods, xPods;
  for (const auto& [name, p] : *a.Pods) aPods.push_back(name);
  for (const auto& [name, p] : *b.Pods) bPods.push_back(name);
  for (const auto& [name, p] : *x.Pods) xPods.push_back(name);
  EXPECT_THAT(aPods, ElementsAre("payment-7d9f"));  // not Order-svc-1, not namespace prod-eu
  EXPECT_THAT(bPods, ElementsAre("order-new-0", "order-typo-0"));
  EXPECT_THAT(xPods, ElementsAre("order-worker-0", "order-worker-1"));

  const PodInfo& pay = a.Pods->at("payment-7d9f");
  EXPECT_EQ(pay.Namespace, "prod");
  EXPECT_EQ(pay.Status, "Running");
  EXPECT_EQ(pay.StartedAt, "2026-12-16 16:00:00");
  EXPECT_EQ(pay.Restarts, 5);
  EXPECT_EQ(pay.ExitCode, 137);
  EXPECT_EQ(pay.RestartReason, "OOMKilled");
  EXPECT_TRUE(pay.IsJava);
  EXPECT_DOUBLE_EQ(pay.CpuReq, 750);
  EXPECT_DOUBLE_EQ(pay.CpuLim, 1000);
  EXPECT_DOUBLE_EQ(pay.MemReq, 1152);
  EXPECT_DOUBLE_EQ(pay.MemLim, 2048);
  ASSERT_TRUE(pay.JVMConfig.has_value());
  const JVMConfig& j = *pay.JVMConfig;
  EXPECT_EQ(j.ContainerName, "app");
  EXPECT_EQ(j.Source, "command");
  EXPECT_EQ(j.Raw,
            "java -Xms512m -Xmx1g -XX:MaxMetaspaceSize=256m -XX:+HeapDumpOnOutOfMemoryError "
            "-XX:HeapDumpPath=/dumps/java_pid%p.hprof -XX:ErrorFile=/logs/hs_err_%p.log "
            "-Djavax.net.ssl.keyStorePassword=****** -jar /app/app.jar");
  EXPECT_DOUBLE_EQ(j.XmsMB, 512);
  EXPECT_DOUBLE_EQ(j.XmxMB, 1024);
  EXPECT_DOUBLE_EQ(j.MaxMetaspaceSizeMB, 256);
  EXPECT_DOUBLE_EQ(j.MaxMemoryMB, 1280);
  EXPECT_TRUE(j.HeapDumpOnOOM);
  EXPECT_EQ(j.HeapDump.Dir, "/dumps");
  EXPECT_EQ(j.HeapDump.DirExists, std::optional<bool>(true));
  EXPECT_EQ(j.HeapDump.MountPath, "/dumps");
  EXPECT_EQ(j.HeapDump.VolumeName, "dumps");
  EXPECT_EQ(j.HeapDump.VolumeType, "persistentVolumeClaim");
  EXPECT_EQ(j.HeapDump.VolumeRef, "dump-claim");
  EXPECT_TRUE(j.HeapDump.Persistent);
  EXPECT_EQ(j.ErrorFile.Dir, "/logs");
  EXPECT_EQ(j.ErrorFile.DirExists, std::optional<bool>(false));
  EXPECT_EQ(j.ErrorFile.VolumeType, "emptyDir");
  EXPECT_FALSE(j.ErrorFile.Persistent);
  EXPECT_EQ(j.ErrorFile.RiskMsg,
            "命中 emptyDir 挂载，容器重启通常仍可保留，但 Pod 重建后文件会丢失");

  // The first target pod of an unlisted node is not checked inside; the next one is.
  const PodInfo& w0 = x.Pods->at("order-worker-0");
  EXPECT_EQ(w0.StartedAt, "2026-12-16 08:00:00");
  EXPECT_DOUBLE_EQ(w0.MemLim, 3072);
  ASSERT_TRUE(w0.JVMConfig.has_value());
  EXPECT_EQ(w0.JVMConfig->Source, "env");
  EXPECT_EQ(w0.JVMConfig->Raw,
            "-Xms256m -Xmx2g -XX:HeapDumpPath=/dumps/ "
            "-Dspring.datasource.password=******");
  EXPECT_EQ(w0.JVMConfig->HeapDump.VolumeType, "hostPath");
  EXPECT_EQ(w0.JVMConfig->HeapDump.VolumeRef, "/var/dumps");
  EXPECT_FALSE(w0.JVMConfig->HeapDump.DirExists.has_value());
  const PodInfo& w1 = x.Pods->at("order-worker-1");
  EXPECT_EQ(w1.StartedAt, "2026-12-16 17:10:11");  // first running status, fraction dropped
  EXPECT_EQ(w1.Restarts, 1);
  EXPECT_EQ(w1.ExitCode, 143);  // the last terminated status wins
  EXPECT_EQ(w1.RestartReason, "Completed");
  ASSERT_TRUE(w1.JVMConfig.has_value());
  EXPECT_EQ(w1.JVMConfig->HeapDump.Dir, kHostileDir);
  EXPECT_EQ(w1.JVMConfig->HeapDump.DirExists, std::optional<bool>(true));
  EXPECT_EQ(w1.JVMConfig->ErrorFile.DirExists, std::optional<bool>(false));

  // No statuses, no options; a wrongly typed restart count leaves 0.
  const PodInfo& fresh = b.Pods->at("order-new-0");
  EXPECT_EQ(fresh.Status, "Pending");
  EXPECT_EQ(fresh.StartedAt, "");
  EXPECT_EQ(fresh.Restarts, 0);
  EXPECT_EQ(fresh.ExitCode, 0);
  EXPECT_FALSE(fresh.JVMConfig.has_value());
  const PodInfo& typo = b.Pods->at("order-typo-0");
  EXPECT_EQ(typo.Restarts, 0);
  EXPECT_EQ(typo.StartedAt, "not-a-time");
  EXPECT_DOUBLE_EQ(typo.CpuReq, 2000000);  // "2k": two thousand cores, as Kubernetes reads it
  EXPECT_DOUBLE_EQ(typo.CpuLim, 2000);
  EXPECT_DOUBLE_EQ(typo.MemReq, 953.67431640625);  // "1G"
  EXPECT_DOUBLE_EQ(typo.MemLim, 512);

  // The in-pod checks: one argument list each, the hostile path intact, in
  // the container whose options named the directories. They run on several
  // workers, so in any order: sorted by pod and path here.
  std::vector<std::vector<std::string>> execs;
  for (const auto& call : kubectl.calls())
    if (!call.empty() && call[0] == "exec") execs.push_back(call);
  std::sort(execs.begin(), execs.end(), [](const auto& l, const auto& r) {
    return l[1] != r[1] ? l[1] > r[1] : l.back() < r.back();  // payment first, then by path
  });
  ASSERT_EQ(execs.size(), 4u);
  EXPECT_THAT(execs[0], ElementsAre("exec", "payment-7d9f", "-n", "prod", "-c", "app", "--", "sh",
                                    "-c", "test -e \"$1\"", "sh", "/dumps"));
  EXPECT_EQ(execs[1].back(), "/logs");
  EXPECT_EQ(execs[2][1], "order-worker-1");
  EXPECT_EQ(execs[2][4], "-c");
  EXPECT_EQ(execs[2][5], w1.JVMConfig->ContainerName);
  EXPECT_EQ(execs[2].back(), kHostileDir);
  EXPECT_FALSE(std::filesystem::exists("/tmp/pelorin-pwned"));

  // The path checks' lines come after every pod's, in the workers' order.
  std::vector<std::string> checkLines;
  std::string rest;
  for (std::string_view line : splitOn(log, "\n")) {
    if (line.find("[路径检查]") != std::string_view::npos) {
      checkLines.emplace_back(line);
    } else if (!line.empty()) {
      rest.append(line).append("\n");
    }
  }
  std::sort(checkLines.begin(), checkLines.end());
  EXPECT_THAT(
      checkLines,
      ElementsAre("     ├─ [路径检查] Pod [order-worker-1] 路径 \"" + kHostileDir + "\" 存在",
                  "     ├─ [路径检查] Pod [order-worker-1] 路径 \"/logs\" 不存在或无法访问",
                  "     ├─ [路径检查] Pod [payment-7d9f] 路径 \"/dumps\" 存在",
                  "     ├─ [路径检查] Pod [payment-7d9f] 路径 \"/logs\" 不存在或无法访问"));
  EXPECT_EQ(
      rest,
      "⚠️ [警告] 命令执行失败: kubectl get --raw /api/v1/nodes/node-c/proxy/stats/summary | "
      "err=exit status 1\n"
      "⚠️ [警告] JSON 内容为空，跳过解析: node summary node-c\n"
      "⚠️ [警告] JSON 解析失败 [pod list]: json: cannot unmarshal value into field "
      "restartCount of type int64\n"
      "     ├─ [解析] 正在检查容器 [app] (索引:0) 的 JVM 参数...\n"
      "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Xmx4g\"\n"
      "     ├─ [成功] 从容器 [app] 的 command 字段提取到 JVM 配置\n"
      "     ├─ [解析] 正在检查容器 [worker] (索引:0) 的 JVM 参数...\n"
      "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Xms256m -Xmx2g "
      "-XX:HeapDumpPath=/dumps/ -Dspring.datasource.password=******\"\n"
      "     ├─ [成功] 从容器 [worker] 的 env 字段提取到 JVM 配置\n"
      "     ├─ [解析] 正在检查容器 [worker] (索引:0) 的 JVM 参数...\n"
      "     ├─ [成功] 从容器 [worker] 的 args 字段提取到 JVM 配置\n"
      "     ├─ [解析] 正在检查容器 [nginx] (索引:0) 的 JVM 参数...\n"
      "     ├─ [提示] 未从任何容器中提取到 JVM 参数\n"
      "     ├─ [解析] 正在检查容器 [app] (索引:0) 的 JVM 参数...\n"
      "     ├─ [提示] 未从任何容器中提取到 JVM 参数\n");
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
  EXPECT_THAT(log, Not(HasSubstr("s3cr3t")));
}

// The run's target goes to every call; what it may not do is not asked for:
// without the node list, the node proxy and exec, the pods are all there is.
TEST_F(Discovery, CallsReachTheTargetAndSkipWhatIsNotPermitted) {
  ctx_.config.TargetNamespace = "prod";
  ctx_.config.TargetPods = {"order", "pay"};
  ctx_.kube.target = {"prod-east", ""};
  ctx_.kube.denied = {KubePermission::ListNodes, KubePermission::NodeProxy,
                      KubePermission::PodExec};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  EXPECT_THAT(kubectl.callLines(),
              ::testing::ElementsAre("--context prod-east get pods -n prod -o json"));
  // The pods name their nodes; nothing was checked inside them.
  EXPECT_EQ(countPods(report), 5u);
  for (PodInfo* pod : allPods(report))
    if (pod->JVMConfig) {
      EXPECT_FALSE(pod->JVMConfig->HeapDump.DirExists.has_value()) << pod->Name;
    }
  for (const auto& [name, node] : *report.Nodes) EXPECT_EQ(node.DiskCapacityGB, 0) << name;
}

// A name that breaks the Kubernetes rules (an API server refuses it) is
// left out with a warning and never reaches a command line.
TEST_F(Discovery, NameAgainstTheRulesIsLeftOut) {
  ctx_.config.TargetNamespace = "prod";
  ctx_.config.TargetPods = {"Order-svc"};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  EXPECT_EQ(countPods(report), 0u);
  EXPECT_THAT(
      log,
      HasSubstr(
          "⚠️ [警告] 名称不符合 Kubernetes 命名规则，已跳过: Pod \"Order-svc-1\""));
  for (const auto& call : kubectl.calls())
    for (const auto& arg : call) EXPECT_THAT(arg, Not(HasSubstr("Order-svc"))) << call[0];
}

TEST_F(Discovery, WithoutNamespaceFilterBothPodsOfTheSameNameStay) {
  ctx_.config.TargetNamespace = "";
  ctx_.config.TargetPods = {"dup", "order-new"};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  const auto& pods = *report.Nodes->at("node-b").Pods;
  std::vector<std::string> keys;
  for (const auto& [key, p] : pods) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("a/dup-1", "b/dup-1", "order-new-0"));
  EXPECT_EQ(pods.at("a/dup-1").Namespace, "a");
  EXPECT_EQ(pods.at("a/dup-1").Name, "dup-1");
  EXPECT_EQ(pods.at("b/dup-1").Namespace, "b");
  EXPECT_EQ(pods.at("b/dup-1").Name, "dup-1");
  EXPECT_EQ(countPods(report), 3u);
}

TEST(PodMapKey, PlainWhileUniqueQualifiedOnceNamesCollide) {
  std::map<std::string, PodInfo> pods;
  auto add = [&](const std::string& ns, const std::string& name, int64_t restarts) {
    PodInfo p;
    p.Name = name;
    p.Namespace = ns;
    p.Restarts = restarts;
    std::string key = podMapKey(pods, ns, name);
    pods[key] = p;
    return key;
  };
  EXPECT_EQ(add("shop", "db-0", 1), "db-0");
  EXPECT_EQ(add("shop", "web-1", 2), "web-1");
  // The second db-0 moves the first to its qualified key.
  EXPECT_EQ(add("billing", "db-0", 3), "billing/db-0");
  EXPECT_EQ(pods.count("db-0"), 0u);
  ASSERT_EQ(pods.count("shop/db-0"), 1u);
  EXPECT_EQ(pods.at("shop/db-0").Restarts, 1);
  // A third namespace joins the qualified ones; the same pod listed again replaces its entry.
  EXPECT_EQ(add("audit", "db-0", 4), "audit/db-0");
  EXPECT_EQ(add("shop", "db-0", 5), "shop/db-0");
  EXPECT_EQ(add("shop", "web-1", 6), "web-1");
  std::vector<std::string> keys;
  for (const auto& [key, p] : pods) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("audit/db-0", "billing/db-0", "shop/db-0", "web-1"));
  EXPECT_EQ(pods.at("shop/db-0").Restarts, 5);
  EXPECT_EQ(pods.at("web-1").Restarts, 6);
}

TEST_F(Discovery, NoKeywordsTakeEveryScheduledPodOfTheNamespace) {
  ctx_.config.TargetNamespace = "prod-eu";
  ctx_.config.TargetPods = {};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  EXPECT_THAT(report.Nodes->at("node-a").Pods->size(), 1u);
  EXPECT_TRUE(report.Nodes->at("node-a").Pods->count("order-api-5c6d"));
  EXPECT_EQ(countPods(report), 1u);
}

// A heap given only as a share of memory is sized from the limit of the
// container whose command holds it (2Gi), not from the pod's sum (2Gi + 128Mi).
TEST_F(Discovery, PercentageHeapFromTheJvmContainersLimit) {
  ctx_.config.TargetNamespace = "sizing";
  ctx_.config.TargetPods = {};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  ASSERT_EQ(countPods(report), 1u);
  const PodInfo& p = report.Nodes->at("node-b").Pods->at("quota-0");
  EXPECT_DOUBLE_EQ(p.MemLim, 2048 + 128);
  EXPECT_EQ(p.DefaultContainer, "proxy");
  ASSERT_TRUE(p.JVMConfig.has_value());
  EXPECT_EQ(p.JVMConfig->ContainerName, "app");
  EXPECT_DOUBLE_EQ(p.JVMConfig->MaxRAMPercentage, 50);
  EXPECT_DOUBLE_EQ(p.JVMConfig->XmxMB, 1024);
  EXPECT_DOUBLE_EQ(p.JVMConfig->MaxMemoryMB, 1024);
  EXPECT_EQ(p.JVMConfig->ValueOrigins, (std::map<std::string, std::string>{{"xmx_mb", "max_ram"}}));
}

// Container states, whether the spec runs a JVM, and the pods no node took.
TEST_F(Discovery, WaitingContainersJvmSpecsAndUnscheduledPods) {
  ctx_.config.TargetNamespace = "states";
  ctx_.config.TargetPods = {};
  FakeKubectl kubectl(kFixtures);
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  const auto& pods = *report.Nodes->at("node-b").Pods;
  struct Case {
    std::string pod, status, waiting;
    bool jvmOptions, specShowsJvm;
  } cases[] = {
      {"batch-crash", "Running", "CrashLoopBackOff", true, true},
      // The second container waits; java started through a shell and a path.
      {"coupon-pull", "Pending", "ImagePullBackOff", false, true},
      {"web-ok", "Running", "", false, false},
  };
  ASSERT_EQ(pods.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pod);
    const PodInfo& p = pods.at(c.pod);
    EXPECT_EQ(p.Status, c.status);
    EXPECT_EQ(p.WaitingReason, c.waiting);
    EXPECT_EQ(p.JVMConfig.has_value(), c.jvmOptions);
    EXPECT_EQ(p.SpecShowsJvm, c.specShowsJvm);
  }
  EXPECT_EQ(pods.at("batch-crash").RestartReason, "OOMKilled");

  // Not targets, but listed, with the scheduler's word where it gave one.
  ASSERT_EQ(report.UnscheduledPods.size(), 2u);
  const UnscheduledPod& big = report.UnscheduledPods[0];
  EXPECT_EQ((std::vector<std::string>{big.Namespace, big.Name, big.Reason, big.Message}),
            (std::vector<std::string>{"states", "analytics-big", "Unschedulable",
                                      "0/3 nodes are available: 3 Insufficient memory."}));
  const UnscheduledPod& fresh = report.UnscheduledPods[1];
  EXPECT_EQ((std::vector<std::string>{fresh.Name, fresh.Reason, fresh.Message}),
            (std::vector<std::string>{"just-created", "", ""}));
  for (const auto& [name, node] : *report.Nodes)
    for (const auto& [key, p] : *node.Pods) EXPECT_NE(p.Name, "analytics-big") << name;

  // The namespace filter holds for them too.
  ctx_.config.TargetNamespace = "prod";
  ctx_.config.TargetPods = {"order-pending"};
  GlobalReport prod = discover(&log, kubectl);
  ASSERT_EQ(prod.UnscheduledPods.size(), 1u);
  EXPECT_EQ(prod.UnscheduledPods[0].Name, "order-pending-1a2b");
  EXPECT_EQ(countPods(prod), 0u);
}

TEST(UnscheduledPodOf, ReadsAPodScheduledConditionThatIsNotTrue) {
  K8sPodItem item;
  item.Namespace = "shop";
  item.Name = "big";
  item.Conditions = {{"Ready", "False", "ContainersNotReady", "not ready"},
                     {"PodScheduled", "True", "", ""}};
  UnscheduledPod p = unscheduledPod(item);
  EXPECT_EQ((std::vector<std::string>{p.Namespace, p.Name, p.Reason, p.Message}),
            (std::vector<std::string>{"shop", "big", "", ""}));
  item.Conditions.push_back({"PodScheduled", "False", "SchedulerError", "binding rejected"});
  p = unscheduledPod(item);
  EXPECT_EQ((std::vector<std::string>{p.Reason, p.Message}),
            (std::vector<std::string>{"SchedulerError", "binding rejected"}));
}

TEST_F(Discovery, FailedListingsLeaveNoRecords) {
  namespace fs = std::filesystem;
  fs::path empty = fs::path(::testing::TempDir()) / "discovery-empty";
  fs::create_directories(empty);
  FakeKubectl kubectl(empty.string());  // nodes.json and pods.json are missing: empty output
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  fs::remove_all(empty);
  EXPECT_TRUE(report.Nodes->empty());
  EXPECT_THAT(log, HasSubstr("⚠️ [警告] JSON 内容为空，跳过解析: node list\n"));
  EXPECT_THAT(log, HasSubstr("⚠️ [警告] JSON 内容为空，跳过解析: pod list\n"));
}

TEST_F(Discovery, InvalidJsonIsReportedWithItsScene) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "discovery-invalid";
  fs::create_directories(dir);
  std::ofstream(dir / "nodes.json") << "{\"items\": [] } {\"items\": []}";
  std::ofstream(dir / "pods.json") << "<html>502 Bad Gateway</html>";
  FakeKubectl kubectl(dir.string());
  std::string log;
  GlobalReport report = discover(&log, kubectl);
  fs::remove_all(dir);
  EXPECT_TRUE(report.Nodes->empty());
  EXPECT_THAT(log, HasSubstr("⚠️ [警告] JSON 解析失败 [node list]: "));
  EXPECT_THAT(log, HasSubstr("⚠️ [警告] JSON 解析失败 [pod list]: "));
}

// A kubectl that prints part of its answer and then never ends, for the
// listing named by `hangOn` ("nodes", "pods" or "summary"); the others answer
// from the fixtures.
class HangingKubectl {
 public:
  explicit HangingKubectl(const std::string& hangOn) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/hang-kubectl-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string script =
        "#!/bin/sh\n"
        "fix=" +
        kFixtures +
        "\n"
        "case \"$1 $2\" in\n"
        "  \"get nodes\") kind=nodes; out=$fix/nodes.json ;;\n"
        "  \"get pods\") kind=pods; out=$fix/pods.json ;;\n"
        "  \"get --raw\") kind=summary; out=$fix/summary-node-a.json ;;\n"
        "  *) exit 1 ;;\n"
        "esac\n"
        "if [ $kind = " +
        hangOn +
        " ]; then\n"
        "  head -c 40 \"$out\"; sleep 300 & echo $! >>" +
        dir_ +
        "/children; wait; exit 0\n"
        "fi\n"
        "cat \"$out\"\n";
    std::ofstream(dir_ + "/kubectl") << script;
    fs::permissions(dir_ + "/kubectl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~HangingKubectl() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  /// How many of the hung children still run (a zombie waiting for its
  /// new parent to reap it has ended).
  int liveChildren() const {
    std::ifstream in(dir_ + "/children");
    int n = 0;
    for (pid_t pid; in >> pid;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t paren = text.rfind(')');
      n += paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
    }
    return n;
  }

 private:
  std::string dir_;
  std::string oldPath_;
};

TEST_F(Discovery, HungListingsAndSummariesEndAtTheirLimits) {
  ctx_.config.TargetNamespace = "prod";
  ctx_.config.TargetPods = {"order", "pay"};
  const struct {
    const char* hangOn;
    const char* timeoutLine;
    size_t nodes;  // node records afterwards
    size_t pods;
  } cases[] = {
      // The node listing is cut after 40 bytes (no JSON): the pods still name their nodes.
      {"nodes", "⚠️ [警告] 命令执行超时: kubectl get nodes -o json | timeout=1s\n", 3,
       5},
      // With a target namespace the pods are listed in it only.
      {"pods",
       "⚠️ [警告] 命令执行超时: kubectl get pods -n prod -o json | timeout=1s\n", 3, 0},
      {"summary",
       "⚠️ [警告] 命令执行超时: kubectl get --raw /api/v1/nodes/node-a/proxy/stats/summary | "
       "timeout=1s\n",
       4, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hangOn);
    HangingKubectl kubectl(c.hangOn);
    GlobalReport report;
    report.Nodes.emplace();
    LogCapture log;
    auto started = std::chrono::steady_clock::now();
    discoverTopology(report, ctx_.config, DiscoveryLimits{1, 1});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // One limit per hung call (three summaries when they hang), well short of the sleep.
    EXPECT_LT(secs, 3 * 1 + 5);
    EXPECT_THAT(log.messages(), HasSubstr(c.timeoutLine));
    EXPECT_EQ(report.Nodes->size(), c.nodes);
    EXPECT_EQ(countPods(report), c.pods);
    // Killed with its group, a hung child is gone within moments; on a loaded
    // machine the kill may still be on its way when the call returns.
    for (int i = 0; i < 100 && kubectl.liveChildren() > 0; ++i) ::usleep(20000);
    EXPECT_EQ(kubectl.liveChildren(), 0);
  }
}

TEST(DiscoveryLimits, ListingsTwoMinutesSummaryTenSeconds) {
  DiscoveryLimits limits;
  EXPECT_EQ(limits.listingSec, 120);
  EXPECT_EQ(limits.summarySec, 10);
}

}  // namespace
}  // namespace pelorin
