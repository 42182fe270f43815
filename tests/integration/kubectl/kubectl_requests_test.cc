// The real kubectl, pointed at a recording API server on 127.0.0.1: the
// discovery listings, the stats summary and the in-pod check must reach the
// API as the requests they are meant to be.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "discovery/discovery.h"
#include "model/run_context.h"
#include "support/kit.h"
#include "util/log.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One request as the recording server logged it; query keeps every key/value pair in arrival
// order, so a key that repeats, such as command, keeps all of its values.
struct Request {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> query;
  // Collects every value recorded under key, in the order received; empty when the key never
  // appears.
  std::vector<std::string> values(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : query)
      if (k == key) out.push_back(v);
    return out;
  }
};

// Each test gets its own temporary directory, a recording server on a loopback port, a kubeconfig
// that points at it, and replaced KUBECONFIG, HOME and TZ; TearDown kills the server, restores the
// variables and deletes the directory.
class KubectlRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORIN_NEED(::pelorin::testing::missingTools({"kubectl", "python3"}));
    char tmpl[] = "/tmp/pelorin-kubectl-XXXXXX";
    // mkdtemp rewrites the template in place; dir_ copies the resulting name.
    dir_ = mkdtemp(tmpl);
    record_ = dir_ + "/requests.jsonl";
    // Must run before writeKubeconfig, because the kubeconfig embeds port_.
    startServer();
    ASSERT_GT(port_, 0) << "recording server did not start";
    writeKubeconfig();
    // Saved before any setenv, so TearDown can put back the old value, or unset the variable when
    // it had none.
    saveEnv("KUBECONFIG");
    saveEnv("HOME");
    saveEnv("TZ");
    setenv("KUBECONFIG", (dir_ + "/kubeconfig").c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);  // kubectl's discovery cache goes here
    // With TZ=UTC and tzset, local-time conversions in this process, such as the StartedAt text
    // checked below, do not depend on the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    ctx_.config.TargetNamespace = "shop";
    ctx_.config.TargetPods = {};
  }

  void TearDown() override {
    if (serverPid_ > 0) {
      // A negative pid signals the whole process group the child created with setpgid, so anything
      // the script started dies with it; waitpid then reaps the child.
      kill(-serverPid_, SIGKILL);
      waitpid(serverPid_, nullptr, 0);
    }
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void saveEnv(const char* name) {
    const char* v = std::getenv(name);
    savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  // Forks python3 with the record file as its argument and the child's stdout on a pipe; the first
  // line the server prints is taken as its port number.
  void startServer() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string script =
        std::string(PELORIN_SOURCE_DIR) + "/tests/integration/kubectl/record_server.py";
    serverPid_ = fork();
    if (serverPid_ == 0) {
      // setpgid is called in both child and parent so the group exists whichever runs first,
      // before TearDown can signal it.
      setpgid(0, 0);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), record_.c_str(), nullptr);
      _exit(127);
    }
    setpgid(serverPid_, serverPid_);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }

  void writeKubeconfig() {
    // A plain http server address and a user entry with no fields.
    std::ofstream(dir_ + "/kubeconfig")
        << "apiVersion: v1\nkind: Config\nclusters:\n- name: rec\n  cluster:\n    server: "
           "http://127.0.0.1:"
        << port_
        << "\n    insecure-skip-tls-verify: true\ncontexts:\n- name: rec\n  context:\n    cluster: "
           "rec\n    user: rec\ncurrent-context: rec\nusers:\n- name: rec\n  user: {}\n";
  }

  // Each record line is JSON with method, path and query as an array of [key, value] pairs; lines
  // that do not parse are skipped.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (d.HasParseError()) continue;
      Request r{d["method"].GetString(), d["path"].GetString(), {}};
      for (const auto& kv : d["query"].GetArray())
        r.query.emplace_back(kv[0].GetString(), kv[1].GetString());
      out.push_back(r);
    }
    return out;
  }

  std::string dir_, record_;
  pid_t serverPid_ = -1;
  int port_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  RunContext ctx_;
};

TEST_F(KubectlRequests, DiscoveryAndPathCheckMakeTheIntendedRequests) {
  GlobalReport report;
  report.Nodes.emplace();
  std::string log;
  logToBuffer(&log);
  // Runs the real kubectl against the recording server; the captured log is attached to the ASSERT
  // messages below.
  discoverTopologyJSON(report, ctx_);
  logToBuffer(nullptr);

  // What came back through the real kubectl.
  ASSERT_EQ(report.Nodes->count("node-1"), 1u) << log;
  const NodeInfo& node = report.Nodes->at("node-1");
  EXPECT_DOUBLE_EQ(node.CpuCapacityCores, 4);
  EXPECT_DOUBLE_EQ(node.MemCapacityMiB, 8192);
  EXPECT_DOUBLE_EQ(node.DiskCapacityGB, 2);
  EXPECT_DOUBLE_EQ(node.DiskUsagePct, 25);
  ASSERT_EQ(node.Pods->count("app-0"), 1u) << log;
  const PodInfo& pod = node.Pods->at("app-0");
  EXPECT_EQ(pod.StartedAt, "2026-12-16 08:00:00");
  EXPECT_DOUBLE_EQ(pod.MemLim, 2048);
  ASSERT_TRUE(pod.JVMConfig.has_value());
  // A directory holding a quote, a semicolon and $(...) checks that the value comes back
  // unchanged.
  EXPECT_EQ(pod.JVMConfig->HeapDump.Dir, "/dumps/it's;$(id)");
  // The server refuses the exec, so the directory counts as missing.
  EXPECT_EQ(pod.JVMConfig->HeapDump.DirExists, std::optional<bool>(false));

  auto reqs = requests();
  // Returns the first matching request; the pointers stay valid because reqs is not changed
  // afterwards.
  auto find = [&](const std::string& method, const std::string& path) -> const Request* {
    for (const auto& r : reqs)
      if (r.method == method && r.path == path) return &r;
    return nullptr;
  };
  const Request* nodes = find("GET", "/api/v1/nodes");
  ASSERT_NE(nodes, nullptr);
  // No fieldSelector: the node listing is unfiltered.
  EXPECT_TRUE(nodes->values("fieldSelector").empty());
  EXPECT_NE(find("GET", "/api/v1/nodes/node-1/proxy/stats/summary"), nullptr);
  // A namespace filter lists that namespace only, never the whole cluster.
  const Request* pods = find("GET", "/api/v1/namespaces/shop/pods");
  ASSERT_NE(pods, nullptr);
  EXPECT_TRUE(pods->values("fieldSelector").empty());
  EXPECT_EQ(find("GET", "/api/v1/pods"), nullptr);

  // Keeps the last exec request on that path.
  const Request* exec = nullptr;
  for (const auto& r : reqs)
    if (r.path == "/api/v1/namespaces/shop/pods/app-0/exec") exec = &r;
  ASSERT_NE(exec, nullptr);
  // The directory reaches the shell as positional argument $1 of a fixed script, so its quote and
  // $(id) are never parsed as shell text.
  EXPECT_THAT(exec->values("command"),
              ElementsAre("sh", "-c", "test -e \"$1\"", "sh", "/dumps/it's;$(id)"));
  EXPECT_TRUE(exec->values("container").size() <= 1);
}

}  // namespace
}  // namespace pelorin
