// Exec over the real `kubectl proxy` on a Unix socket, in front of the
// simulated API server (demo/sim/kubesim.py) whose pod containers are real
// processes: output, exit codes, the cap, the time limit, refusals by the
// proxy's filter and by the API server, and many streams at once. Needs root
// (the pods' namespaces), kubectl and python3; skipped without them, failed
// when CI is set (PELORIN_NEED).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "exec/ws_exec.h"
#include "support/kit.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// True once something accepts connections on the Unix socket `path`.
bool socketAnswers(const std::string& path) {
  // A fresh socket per call, closed whether or not connect succeeded.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and the copy leaves the last byte alone, so sun_path always ends in NUL; longer
  // paths are cut short.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

/// Waits up to `limit` for `ready`; false when it never held.
template <class Ready>
bool waitUntil(Ready ready, std::chrono::seconds limit) {
  // Checks every 100 ms until the limit; the final ready() after the loop catches a condition that
  // came true during the last sleep.
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (ready()) return true;
  return ready();
}

/// The simulated cluster and two proxies in front of it: one that lets exec
/// through ("open") and one with kubectl's default filter ("strict").
struct ProxiedCluster {
  testing::TempDir dir;
  // Members are destroyed in reverse order, so strict and open stop before sim, and dir is removed
  // last; each BackgroundProcess stops its process group when destroyed.
  std::unique_ptr<testing::BackgroundProcess> sim, open, strict;
  // Empty on success; otherwise it says which step failed and carries that step's log, and SetUp
  // asserts it is empty.
  std::string error;

  ProxiedCluster() {
    const std::string src = PELORIN_SOURCE_DIR;
    sim = std::make_unique<testing::BackgroundProcess>(
        std::vector<std::string>{"python3", src + "/demo/sim/kubesim.py", "--scenario",
                                 src + "/tests/integration/ws_exec/scenario.json", "--workdir",
                                 dir / "sim", "--record", dir / "requests.jsonl", "--parent-pid",
                                 std::to_string(::getpid())},
        dir / "sim.log");
    // The simulated cluster is ready once its log contains "READY "; readFile gives an empty
    // string while the log does not exist yet.
    if (!waitUntil(
            [&] { return testing::readFile(dir / "sim.log").find("READY ") != std::string::npos; },
            120s)) {
      error = "simulated cluster did not come up:\n" + testing::readFile(dir / "sim.log");
      return;
    }
    // "^$" matches only an empty path, so with this override exec paths get through; strict keeps
    // kubectl's default filter, which the refusal test expects to answer 403.
    open = proxy("open.sock", {"--reject-paths=^$"});
    strict = proxy("strict.sock", {});
    // A failure of either proxy is appended to error, so both are reported.
    for (const char* name : {"open.sock", "strict.sock"})
      if (!waitUntil([&] { return socketAnswers(dir / name); }, 30s))
        error += std::string("kubectl proxy on ") + name +
                 " did not come up: " + testing::readFile(dir / (std::string(name) + ".log"));
  }

  std::unique_ptr<testing::BackgroundProcess> proxy(const std::string& name,
                                                    std::vector<std::string> extra) {
    // argv starts with env so HOME can be set for kubectl alone, pointing it at the temporary
    // directory.
    std::vector<std::string> argv = {"env",
                                     "HOME=" + dir.path(),
                                     "kubectl",
                                     "proxy",
                                     "--kubeconfig",
                                     dir / "sim/kubeconfig",
                                     "--unix-socket=" + (dir / name)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<testing::BackgroundProcess>(argv, dir / (name + ".log"));
  }

  /// The server's records of the exec requests whose command is `command`.
  std::vector<std::string> records(const std::vector<std::string>& command) {
    std::vector<std::string> out;
    std::ifstream in(dir / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (d.HasParseError() || !d.HasMember("command") || !d["command"].IsArray()) continue;
      std::vector<std::string> got;
      for (const auto& v : d["command"].GetArray()) got.emplace_back(v.GetString());
      if (got == command) out.push_back(line);
    }
    return out;
  }
};

// The cluster is shared by the whole suite: the first SetUp builds it, TearDownTestSuite destroys
// it. A failed start leaves error set, so every later test fails at the ASSERT instead of retrying
// the start.
class WsExecProxy : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    PELORIN_NEED(std::string(::geteuid() == 0 ? "" : "root, ") +
                 testing::missingTools({"kubectl", "python3", "unshare", "nsenter"}));
    // Only the first test that gets past PELORIN_NEED creates the cluster.
    if (!cluster_) cluster_ = std::make_unique<ProxiedCluster>();
    ASSERT_EQ(cluster_->error, "");
  }

  std::string openSock() const { return cluster_->dir / "open.sock"; }
  std::string strictSock() const { return cluster_->dir / "strict.sock"; }

  static std::unique_ptr<ProxiedCluster> cluster_;
};

// Definition of the suite-wide cluster pointer; empty until the first SetUp.
std::unique_ptr<ProxiedCluster> WsExecProxy::cluster_;

TEST_F(WsExecProxy, CommandsRunWithTheirOutputAndExitStatus) {
  struct Case {
    std::string name;
    ExecRequest req;
    std::string output;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"stdout kept, stderr dropped",
       {"ws", "box", "main", {"sh", "-c", "echo hello; echo oops >&2; echo world"}},
       "hello\nworld\n",
       0},
      {"exit code carried",
       {"ws", "box", "main", {"sh", "-c", "echo partial; exit 3"}},
       "partial\n",
       3},
      {"arguments arrive as given",
       {"ws", "box", "side", {"printf", "%s|", "a b", "c&d=e", "ü", "$HOME", "100%"}},
       "a b|c&d=e|ü|$HOME|100%|",
       0},
      {"no output", {"ws", "box", "main", {"true"}}, "", 0},
  };
  for (const auto& c : cases) {
    // The third argument is the time limit in seconds.
    ExecOutcome r = execOverProxy(openSock(), c.req, 30);
    EXPECT_FALSE(r.upgradeRefused) << c.name << ": " << r.outcome.startError;
    EXPECT_TRUE(r.outcome.started) << c.name << ": " << r.outcome.startError;
    EXPECT_EQ(r.outcome.output, c.output) << c.name;
    EXPECT_EQ(r.outcome.exitStatus, c.exitStatus) << c.name;
    EXPECT_FALSE(r.outcome.timedOut || r.outcome.cut) << c.name;
  }
  // The proxy passed the offer on and the server chose the newer protocol.
  auto recs = cluster_->records({"sh", "-c", "echo partial; exit 3"});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(recs[0].find("\"protocol\": \"v5.channel.k8s.io\""), std::string::npos) << recs[0];
}

TEST_F(WsExecProxy, FailuresBeforeTheCommandRunsSayWhy) {
  struct Case {
    std::string name;
    std::string socket;  // empty: the open proxy
    ExecRequest req;
    bool refused;
    std::string error;  // the start error begins with it
  };
  // Nothing ever listens on this path, so connecting fails before any HTTP is sent.
  const std::string missing = cluster_->dir / "nothing.sock";
  const std::vector<Case> cases = {
      {"proxy's default filter",
       strictSock(),
       {"ws", "box", "main", {"true"}},
       true,
       "exec upgrade refused: HTTP 403: Forbidden"},
      {"no proxy",
       missing,
       {"ws", "box", "main", {"true"}},
       true,
       "connect to kubectl proxy " + missing + ": "},
      {"no such pod",
       "",
       {"ws", "gone", "main", {"true"}},
       true,
       "exec upgrade refused: HTTP 404: pods \"gone\" not found"},
      {"no such container",
       "",
       {"ws", "box", "nope", {"true"}},
       true,
       "exec upgrade refused: HTTP 400: container nope is not valid for pod box"},
      {"container not named among two",
       "",
       {"ws", "box", "", {"true"}},
       true,
       "exec upgrade refused: HTTP 400: a container name must be specified for pod box"},
      {"no such command",
       "",
       {"ws", "box", "main", {"no-such-tool", "x"}},
       false,
       "Internal error occurred: error executing command in container: failed to exec in "
       "container: failed to start exec"},
  };
  for (const auto& c : cases) {
    ExecOutcome r = execOverProxy(c.socket.empty() ? openSock() : c.socket, c.req, 30);
    EXPECT_EQ(r.upgradeRefused, c.refused) << c.name;
    EXPECT_FALSE(r.outcome.started) << c.name;
    // rfind at position 0 is a prefix test: the start error must begin with the expected text.
    EXPECT_EQ(r.outcome.startError.rfind(c.error, 0), 0u) << c.name << ": " << r.outcome.startError;
    // Before the command starts, failureText is expected to report the start error unchanged.
    EXPECT_EQ(failureText(r.outcome), r.outcome.startError) << c.name;
    EXPECT_EQ(r.outcome.output, "") << c.name;
  }
}

TEST_F(WsExecProxy, OutputPastTheCapIsCutAndTheStreamClosed) {
  const ExecRequest req{
      "ws", "box", "main", {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; sleep 20"}};
  const auto started = Clock::now();
  // Time limit 60 s, no sink, and a cap of 100000 bytes: output is kept up to exactly 100000
  // bytes, then kOutputCutMark is appended.
  ExecOutcome kept = execOverProxy(openSock(), req, 60, {}, 100000);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_TRUE(kept.outcome.cut);
  EXPECT_EQ(kept.outcome.signal, SIGKILL);
  EXPECT_EQ(kept.outcome.output, std::string(100000, 'x') + std::string(kOutputCutMark));

  std::vector<std::string> pieces;
  // With a sink, output is handed to the callback and outcome.output stays empty; the pieces
  // joined must equal the kept output, cut mark included.
  ExecOutcome streamed = execOverProxy(
      openSock(), req, 60, [&](std::string_view p) { pieces.emplace_back(p); }, 100000);
  EXPECT_TRUE(streamed.outcome.cut);
  EXPECT_EQ(streamed.outcome.output, "");
  ASSERT_GT(pieces.size(), 2u);  // handed over as it came, not at the end
  EXPECT_EQ(pieces.back(), kOutputCutMark);
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(all, kept.outcome.output);
}

TEST_F(WsExecProxy, TimeLimitClosesTheStreamAndTheServerStopsTheCommand) {
  const std::vector<std::string> command = {"sh", "-c", "echo begun; sleep 30"};
  const auto started = Clock::now();
  // A 1 s limit against a 30 s sleep, so only the limit can end the call.
  ExecOutcome r = execOverProxy(openSock(), {"ws", "box", "main", command}, 1);
  const auto took = Clock::now() - started;
  // At least the limit (with 50 ms slack for timer rounding) and well under the 30 s sleep.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(r.outcome.timedOut);
  EXPECT_TRUE(r.outcome.started);
  EXPECT_EQ(r.outcome.signal, SIGKILL);
  EXPECT_EQ(r.outcome.output, "begun\n");
  // The server saw the stream close and ended the command (it records the
  // exec once the command is gone).
  EXPECT_TRUE(waitUntil([&] { return !cluster_->records(command).empty(); }, 10s));
}

// Sixteen concurrent execs through one proxy, alternating containers; each passes i as $1, so
// every line is prefixed "i:" and the exit status is i. For i = 3 the expected text is "3:3\n"
// through "3:20000\n", 19998 lines, and any mixing between streams breaks the exact match.
TEST_F(WsExecProxy, ManyStreamsAtOnceKeepTheirOwnOutput) {
  constexpr int kThreads = 16;
  std::vector<ExecOutcome> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ExecRequest req{"ws",
                      "box",
                      i % 2 ? "side" : "main",
                      {"sh", "-c", "seq \"$1\" 20000 | sed \"s/^/$1:/\"; exit \"$1\"", "sh",
                       std::to_string(i)}};
      results[i] = execOverProxy(openSock(), req, 60);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    std::ostringstream want;
    for (int n = i; n <= 20000; ++n) want << i << ':' << n << '\n';
    EXPECT_EQ(results[i].outcome.exitStatus, i) << i << ": " << results[i].outcome.startError;
    // Compared with == inside EXPECT_TRUE so a mismatch prints only the two sizes, not megabytes
    // of text.
    EXPECT_TRUE(results[i].outcome.output == want.str())
        << i << ": " << results[i].outcome.output.size() << " bytes, want " << want.str().size();
  }
}

}  // namespace
}  // namespace pelorin
