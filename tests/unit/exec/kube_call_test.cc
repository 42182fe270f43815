// The seam between the stages and the cluster: every command's request over
// the run's kubectl proxy, the kubectl text made of the API answers, the
// choice between the proxy and a kubectl process with its one-time
// fall-back, and the proxy's guardian.
#include "exec/kube_call.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "exec/kube_answers.h"
#include "exec/kube_proxy.h"
#include "support/kit.h"
#include "support/log_capture.h"
#include "util/paths.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

/// A run whose proxy listens at /run/p.sock.
KubeTarget withProxy() {
  KubeTarget k;
  k.proxySocket = "/run/p.sock";
  return k;
}

struct HttpCase {
  const char* what;
  KubeCall call;
  ProxyShape shape;
  std::vector<std::string> targets;
};

// Every cluster command maps to the request kubectl itself would send, with
// the values from the cluster escaped as one path element.
TEST(KubeCallMapping, EveryCommandHasItsRequest) {
  const KubeTarget k = withProxy();
  const std::string odd = "a b/../c?d";
  const std::string esc = urlPathSegment(odd);
  EXPECT_EQ(esc, "a%20b%2F..%2Fc%3Fd");
  const HttpCase cases[] = {
      {"nodes", cmdListNodes(k), ProxyShape::Body, {"/api/v1/nodes"}},
      {"pods -A", cmdListPods(k, ""), ProxyShape::Body, {"/api/v1/pods"}},
      {"pods -n", cmdListPods(k, odd), ProxyShape::Body, {"/api/v1/namespaces/" + esc + "/pods"}},
      {"summary",
       cmdNodeStatsSummary(k, odd),
       ProxyShape::Body,
       {"/api/v1/nodes/" + esc + "/proxy/stats/summary"}},
      {"syslog",
       cmdNodeSystemLog(k, odd),
       ProxyShape::Body,
       {"/api/v1/nodes/" + esc + "/proxy/logs/messages"}},
      {"events -A",
       cmdWarningEvents(k, ""),
       ProxyShape::Body,
       {"/api/v1/events?fieldSelector=type%3DWarning"}},
      {"events -n",
       cmdWarningEvents(k, odd),
       ProxyShape::Body,
       {"/api/v1/namespaces/" + esc + "/events?fieldSelector=type%3DWarning"}},
      {"top nodes",
       cmdTopNodes(k),
       ProxyShape::TopNodes,
       {"/apis/metrics.k8s.io/v1beta1/nodes", "/api/v1/nodes"}},
      {"top pods -A",
       cmdTopPods(k, ""),
       ProxyShape::TopPods,
       {"/apis/metrics.k8s.io/v1beta1/pods"}},
      {"top pods -n",
       cmdTopPods(k, odd),
       ProxyShape::TopPodsIn,
       {"/apis/metrics.k8s.io/v1beta1/namespaces/" + esc + "/pods"}},
      {"can-i",
       argvAuthCanI(k, "list", "pods", "", "shop"),
       ProxyShape::CanI,
       {"/apis/authorization.k8s.io/v1/selfsubjectaccessreviews"}},
  };
  for (const HttpCase& c : cases) {
    EXPECT_EQ(c.call.shape, c.shape) << c.what;
    EXPECT_EQ(c.call.proxySocket, "/run/p.sock") << c.what;
    std::vector<std::string> targets;
    for (const ProxyRequest& r : c.call.requests) {
      targets.push_back(r.target);
      EXPECT_EQ(r.method, c.shape == ProxyShape::CanI ? "POST" : "GET") << c.what;
      EXPECT_EQ(r.body.empty(), c.shape != ProxyShape::CanI) << c.what;
    }
    EXPECT_EQ(targets, c.targets) << c.what;
    // The per-process form stays the kubectl command.
    EXPECT_FALSE(processArgv(c.call).empty()) << c.what;
    EXPECT_EQ(processArgv(c.call)[0], c.shape == ProxyShape::CanI ? "kubectl" : "sh") << c.what;
  }
  // Without a proxy the calls carry no socket.
  EXPECT_EQ(cmdListNodes(KubeTarget{}).proxySocket, "");
}

TEST(KubeCallMapping, InPodCommandsAreExecRequests) {
  const KubeTarget k = withProxy();
  PodVisitPlan plan;
  plan.marker = "@@m";
  plan.io = true;
  struct Case {
    const char* what;
    KubeCall call;
    std::string container;
    std::vector<std::string> command;
  } cases[] = {
      {"tool",
       cmdJvmTool(k, "p'1", "ns 1", "", "jstat -gc 7"),
       "",
       {"sh", "-c", "jstat -gc 7 2>&1"}},
      {"visit",
       cmdPodVisit(k, "p'1", "ns 1", "app", plan),
       "app",
       {"sh", "-c", podVisitScript(plan)}},
      {"path",
       argvPathExists(k, "p'1", "ns 1", "c", "/a b"),
       "c",
       {"sh", "-c", "test -e \"$1\"", "sh", "/a b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call.shape, ProxyShape::Exec) << c.what;
    EXPECT_TRUE(c.call.requests.empty()) << c.what;
    EXPECT_EQ(c.call.exec.pod, "p'1") << c.what;  // raw: the exec client escapes it
    EXPECT_EQ(c.call.exec.ns, "ns 1") << c.what;
    EXPECT_EQ(c.call.exec.container, c.container) << c.what;
    EXPECT_EQ(c.call.exec.command, c.command) << c.what;
  }
  // Without a container the request names the pod's default one, as kubectl
  // finds it; the kubectl line still leaves the choice to kubectl.
  const KubeCall plain = withDefaultContainer(cases[0].call, "first");
  EXPECT_EQ(plain.exec.container, "first");
  EXPECT_EQ(plain.line, cases[0].call.line);
  EXPECT_EQ(withDefaultContainer(cases[1].call, "first").exec.container, "app");
  EXPECT_EQ(withDefaultContainer(cmdListNodes(k), "first").exec.container, "");
  // The per-process form runs the same command in the pod.
  const std::vector<std::string> argv = processArgv(cases[2].call);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()), cases[2].command);
}

TEST(KubeCallMapping, AccessReviewAsksWhatCanIAsks) {
  struct Case {
    const char* verb;
    const char* resource;
    const char* sub;
    const char* ns;
    const char* group;
    const char* plainResource;
  } cases[] = {
      {"create", "pods", "exec", "shop", "", "pods"},
      {"list", "nodes.metrics.k8s.io", "", "", "metrics.k8s.io", "nodes"},
      {"get", "nodes", "proxy", "", "", "nodes"},
      {"list", "events", "", "na\"me", "", "events"},
  };
  for (const Case& c : cases) {
    KubeCall call = argvAuthCanI(KubeTarget{}, c.verb, c.resource, c.sub, c.ns);
    rapidjson::Document doc;
    doc.Parse(call.requests.at(0).body.c_str());
    ASSERT_FALSE(doc.HasParseError()) << call.requests[0].body;
    EXPECT_STREQ(doc["kind"].GetString(), "SelfSubjectAccessReview");
    const auto& a = doc["spec"]["resourceAttributes"];
    EXPECT_STREQ(a["verb"].GetString(), c.verb);
    EXPECT_STREQ(a["group"].GetString(), c.group);
    EXPECT_STREQ(a["resource"].GetString(), c.plainResource);
    EXPECT_STREQ(a["subresource"].GetString(), c.sub);
    EXPECT_STREQ(a["namespace"].GetString(), c.ns);
  }
}

TEST(KubeAnswers, QuantitiesRoundUpAsKubectl) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"250m", 250},
      {"1", 1000},
      {"1.5", 1500},
      {"100n", 1},
      {"1500000n", 2},
      {"1u", 1},
      {"2k", 2000000},
      {"1Ki", 1024000},
      {"512Mi", 536870912000},
      {"1.5Gi", 1610612736000},
      {"2e3", 2000000},
      {"1E", std::nullopt},
      {"1P", 1000000000000000000},
      {"+3", 3000},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1x", std::nullopt},
      {"1e", std::nullopt},
      {"0", 0},
      {"1Ei", std::nullopt},
      {"1Ti", 1099511627776000},
      {"5e-3", 5},
      {"1e-40", 1},
      {"2E+2", 200000},
      {"1.5.5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quantityMilli(text), want) << text;
}

TEST(KubeAnswers, CanIAndTopTexts) {
  EXPECT_EQ(canIText(R"({"status":{"allowed":true}})"), "yes\n");
  EXPECT_EQ(canIText(R"({"status":{"allowed":false,"reason":"x"}})"), "no\n");
  EXPECT_EQ(canIText(R"({"status":{}})"), "no\n");
  EXPECT_EQ(canIText("not json"), "");

  const std::string metrics = R"({"items":[
    {"metadata":{"name":"n1"},"usage":{"cpu":"250m","memory":"1Gi"}},
    {"metadata":{"name":"n2"},"usage":{"cpu":"1500001n","memory":"100Mi"}}]})";
  const std::string nodes = R"({"items":[
    {"metadata":{"name":"n1"},"status":{"allocatable":{"cpu":"2","memory":"4Gi"}}},
    {"metadata":{"name":"n2"},"status":{"allocatable":{"cpu":"3","memory":"1000Mi"}}},
    {"metadata":{"name":"n3"},"status":{"allocatable":{"cpu":"1","memory":"1Gi"}}}]})";
  EXPECT_EQ(topNodeRows(metrics, nodes),
            "n1   250m   12%   1024Mi   25%\n"
            "n2   2m   0%   100Mi   10%\n"
            "n3   <unknown>   <unknown>   <unknown>   <unknown>\n");
  EXPECT_EQ(topNodeRows(R"({"items":[]})", nodes), "");

  const std::string pods = R"({"items":[
    {"metadata":{"name":"a","namespace":"shop"},"containers":[
      {"name":"app","usage":{"cpu":"10m","memory":"300Mi"}},
      {"name":"side","usage":{"cpu":"5m","memory":"1048577"}}]},
    {"metadata":{"name":"b","namespace":"ops"},"containers":[]}]})";
  EXPECT_EQ(topPodRows(pods, true), "shop   a   15m   301Mi\nops   b   0m   0Mi\n");
  EXPECT_EQ(topPodRows(pods, false), "a   15m   301Mi\nb   0m   0Mi\n");
}

/// A stand-in for kubectl proxy: answers on a Unix socket from a table of
/// targets, and records what it was asked.
class FakeProxy {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  explicit FakeProxy(std::string path, std::map<std::string, Answer> answers)
      : path_(std::move(path)), answers_(std::move(answers)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    ::unlink(path_.c_str());
  }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t head = std::string::npos;
      while ((head = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      size_t length = 0;
      if (size_t at = in.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(in.substr(at + 16));
      while (head != std::string::npos && in.size() < head + 4 + length) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      const std::string line = in.substr(0, in.find("\r\n"));
      const std::string target =
          line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      {
        std::lock_guard<std::mutex> lock(mu_);
        asked_.push_back(line.substr(0, line.find(' ')) + " " + target +
                         (length ? " " + in.substr(head + 4) : ""));
      }
      auto it = answers_.find(target);
      Answer a = it == answers_.end() ? Answer{404, "{}"} : it->second;
      std::string out = "HTTP/1.1 " + std::to_string(a.status) +
                        " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + a.body;
      (void)::write(c, out.data(), out.size());
      ::close(c);
    }
  }
  std::string path_;
  std::map<std::string, Answer> answers_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// One test, in order: the fall-back state belongs to the process and is
// never undone.
TEST(KubeSeam, ProxyWhileItAnswersThenOneFallBack) {
  TempDir dir;
  testing::FakeKubectl kubectl;
  KubeTarget k;
  k.proxySocket = dir / "p.sock";
  FakeProxy proxy(
      k.proxySocket,
      {{"/api/v1/nodes", {200, R"({"items":[{"metadata":{"name":"n1"}}]})"}},
       {"/apis/authorization.k8s.io/v1/selfsubjectaccessreviews",
        {201, R"({"status":{"allowed":true}})"}},
       {"/apis/metrics.k8s.io/v1beta1/pods",
        {200,
         R"({"items":[{"metadata":{"name":"a","namespace":"s"},"containers":[{"usage":{"cpu":"1m","memory":"1Mi"}}]}]})"}}});
  LogCapture log;

  // Over the proxy: the body as kubectl prints it, no kubectl started.
  EXPECT_EQ(runKube(cmdListNodes(k), 5), R"({"items":[{"metadata":{"name":"n1"}}]})");
  EXPECT_EQ(runKubeDirect(argvAuthCanI(k, "list", "pods", "", "s"), 5).output, "yes\n");
  EXPECT_EQ(runKube(cmdTopPods(k, ""), 5), "s   a   1m   1Mi\n");
  std::string streamed;
  runKubeStreaming(cmdListNodes(k), 5, [&](std::string_view p) { streamed.append(p); });
  EXPECT_EQ(streamed, R"({"items":[{"metadata":{"name":"n1"}}]})");
  // An API error: kubectl's exit status 1, no output, the usual warning.
  EXPECT_EQ(runKube(cmdNodeSystemLog(k, "gone"), 5), "");
  EXPECT_NE(
      log.messages().find(
          "命令执行失败: kubectl get --raw /api/v1/nodes/gone/proxy/logs/messages | err=exit status 1"),
      std::string::npos)
      << log.messages();
  // A cap on the body: cut as a process's output is.
  EXPECT_EQ(runKube(cmdListNodes(k), 5, 10),
            std::string(R"({"items":[)") + std::string(kOutputCutMark));
  EXPECT_TRUE(kubectl.calls().empty());
  EXPECT_EQ(proxy.asked().size(), 6u);
  EXPECT_THAT(
      proxy.asked()[1],
      ::testing::HasSubstr("POST /apis/authorization.k8s.io/v1/selfsubjectaccessreviews {"));

  // An exec upgrade refused over the proxy: the command is made through
  // kubectl. When kubectl fails too, the refusal was the pod's and the proxy
  // stays in use; when kubectl gets through, in-pod commands take kubectl
  // from then on, and the HTTP calls stay on the proxy.
  const KubeCall tool = cmdJvmTool(k, "p", "s", "", "jstat -gc 1");
  EXPECT_NE(runKubeDirect(argvPathExists(k, "p", "s", "", "/nonexistent/x"), 5, false).exitStatus,
            0);
  EXPECT_TRUE(goesThroughProxy(tool));
  EXPECT_EQ(log.messages().find("kubectl proxy 不可用"), std::string::npos) << log.messages();
  {
    testing::ScopedEnv realSh("FAKE_KUBECTL_REAL_SH", "1");  // the container's sh: the real one
    EXPECT_EQ(runKubeDirect(argvPathExists(k, "p", "s", "", "/"), 5, false).exitStatus, 0);
  }
  EXPECT_FALSE(goesThroughProxy(tool));
  EXPECT_TRUE(goesThroughProxy(cmdListNodes(k)));
  EXPECT_EQ(kubectl.calls().size(), 2u);
  EXPECT_EQ(proxy.asked().size(), 8u);
  EXPECT_THAT(proxy.asked()[7], ::testing::StartsWith("GET /api/v1/namespaces/s/pods/p/exec?"));

  // The proxy gone: the call is made by a kubectl process after all, and
  // every later call too.
  KubeTarget gone = k;
  gone.proxySocket = dir / "nobody.sock";
  runKube(cmdListNodes(gone), 5);
  ASSERT_EQ(kubectl.calls().size(), 3u);
  EXPECT_THAT(kubectl.calls().back(), ElementsAre("get", "nodes", "-o", "json"));
  EXPECT_FALSE(goesThroughProxy(cmdListNodes(k)));
  const std::string said = " ⚙️ [提示] kubectl proxy 不可用";
  const std::string all = log.messages();
  EXPECT_NE(all.find(said), std::string::npos) << all;
  EXPECT_EQ(all.find(said), all.rfind(said)) << all;
  EXPECT_EQ(proxy.asked().size(), 8u);
}

/// Whether `pid` is gone (or a zombie nobody reaps yet).
bool goneOrZombie(pid_t pid) {
  std::string stat;
  if (auto s = readWholeFile("/proc/" + std::to_string(pid) + "/stat")) stat = *s;
  if (stat.empty()) return true;
  return stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string freshDir(const TempDir& base) {
  std::string d = base / "proxy-XXXXXX";
  return ::mkdtemp(d.data()) ? d : "";
}

TEST(ProxyGuardian, StopKillsTheGroupAndRemovesTheSocketDirectory) {
  TempDir base;
  const std::string dir = freshDir(base);
  ASSERT_FALSE(dir.empty());
  const std::string sock = dir + "/kube.sock";
  GuardedProcess p;
  // A child of the stand-in in the same group must go too.
  ASSERT_TRUE(p.start({"sh", "-c", "sleep 300 & touch " + sock + "; wait"}, dir, sock))
      << p.error();
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return std::filesystem::exists(sock); }));
  const pid_t pid = p.pid();
  EXPECT_FALSE(p.ended());
  p.stop();
  // The killed background child is the orphan of no one: init reaps it.
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return ::kill(-pid, 0) != 0; }))
      << "the process group is still there";
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The owner killed with SIGKILL: the guardian still kills the process (and
// its group) and removes the socket and its directory.
TEST(ProxyGuardian, OwnerKilledLeavesNothingBehind) {
  TempDir base;
  const std::string dir = freshDir(base);
  ASSERT_FALSE(dir.empty());
  const std::string sock = dir + "/kube.sock";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::close(report[0]);
    GuardedProcess p;
    pid_t pids[2] = {-1, -1};
    if (p.start({"sh", "-c", "touch " + sock + "; exec sleep 300"}, dir, sock))
      pids[0] = p.pid(), pids[1] = p.guardianPid();
    (void)::write(report[1], pids, sizeof pids);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t pids[2] = {-1, -1};
  ASSERT_EQ(::read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
  ::close(report[0]);
  ASSERT_GT(pids[0], 0);
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return std::filesystem::exists(sock); }));
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return goneOrZombie(pids[0]); }))
      << "the guarded process outlived its owner";
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return !std::filesystem::exists(dir); }))
      << "the socket directory was left behind";
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return goneOrZombie(pids[1]); }));
}

TEST(ProxyGuardian, ProxyCommandLetsExecThrough) {
  KubeTarget k{"prod", "/k/c", false, ""};
  EXPECT_THAT(argvKubeProxy(k, "/tmp/d/kube.sock"),
              ElementsAre("kubectl", "--kubeconfig", "/k/c", "--context", "prod", "proxy",
                          "--unix-socket=/tmp/d/kube.sock", "--reject-paths=^$"));
}

}  // namespace
}  // namespace pelorin
