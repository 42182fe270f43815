// The test kit: temporary directories, files, environment overrides, a small
// HTTP server on 127.0.0.1, background processes that are always stopped, and
// the one stand-in kubectl.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/report.h"

namespace pelorin::testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Sets (or, with nullopt, removes) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Keeps libcurl away from any proxy set in the environment, so test
/// traffic stays on the loopback interface.
class NoProxyEnv {
 public:
  NoProxyEnv();

 private:
  ScopedEnv lower_, upper_, http_, httpUpper_, all_, allUpper_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
void makeDirs(const std::string& path);
/// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);

/// Percent- and plus-decoding of a query-string component.
std::string formDecode(const std::string& s);
/// The decoded value of parameter `key` in a request target "/path?a=b&c=d".
std::optional<std::string> queryParam(const std::string& target, const std::string& key);

/// One request as the stub server saw it.
struct StubRequest {
  std::string method;
  std::string target;                          ///< path and query exactly as sent
  std::map<std::string, std::string> headers;  ///< lower-case names
};

/// How the stub server answers one request.
struct StubReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;
  int delayMs = 0;    ///< wait this long before answering
  bool hang = false;  ///< accept the request, never answer
};

/// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port. One request per
/// connection ("Connection: close"); every request is recorded. The
/// destructor stops it, also while replies are delayed or hanging.
class StubHttpServer {
 public:
  explicit StubHttpServer(std::function<StubReply(const StubRequest&)> handler);
  ~StubHttpServer();
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<StubRequest> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);
  /// Sleeps up to `ms` (forever when negative); false when the server stops.
  bool waitOrStop(int ms);

  std::function<StubReply(const StubRequest&)> handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  std::vector<StubRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
  std::thread acceptor_;
};

/// A background process in a process group of its own; the destructor ends
/// the whole group (SIGTERM, then SIGKILL after a grace period) and reaps it.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

/// The pod `ns`/`name` on `node` in `r`, created with its node when missing;
/// its Status and Restarts set as given.
PodInfo& addPod(GlobalReport& r, const std::string& node, const std::string& ns,
                const std::string& name, const std::string& status = "Running",
                int64_t restarts = 0);

/// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

/// True when the process exists and is not a zombie.
bool processAlive(pid_t pid);

/// True when `name` is an executable on PATH.
bool onPath(const std::string& name);

/// Whether the environment variable CI is set to a non-empty value: there a
/// test that lacks a tool fails instead of skipping.
bool inCI();

/// The names of `tools` that are not executables on PATH, joined with ", ";
/// empty when all are there.
std::string missingTools(std::initializer_list<const char*> tools);

/// The message of PELORIN_NEED for what is missing (`missing` as missingTools
/// gives it), saying whether the test fails because CI is set.
std::string missingMessage(const std::string& missing, bool failing);

}  // namespace pelorin::testing

/// Goes on when `missing` (a text naming what the test lacks, such as
/// missingTools gives) is empty; otherwise skips the test (GTEST_SKIP, which
/// ctest reports as skipped) or, when CI is set, fails it naming what is
/// missing. Like GTEST_SKIP it returns from the function it is used in: use
/// it in a test body or a fixture's SetUp.
#define PELORIN_NEED(missing)                                                   \
  if (const std::string pelorinMissing_ = (missing); pelorinMissing_.empty()) { \
  } else if (::pelorin::testing::inCI()) {                                      \
    FAIL() << ::pelorin::testing::missingMessage(pelorinMissing_, true);        \
  } else                                                                        \
    GTEST_SKIP() << ::pelorin::testing::missingMessage(pelorinMissing_, false)

namespace pelorin::testing {

/// The stand-in kubectl (tests/support/fake_kubectl.sh) put first on PATH
/// until destroyed, with a fresh working directory in $FAKE_KUBE_DIR and,
/// when given, the static fixture directory in $FAKE_KUBECTL_FIXTURES
/// (nodes.json, pods.json, summary-NODE.json, existing-paths).
class FakeKubectl {
 public:
  FakeKubectl();
  explicit FakeKubectl(const std::string& fixtures);
  /// Output of the node log query for `node` (the raw node name).
  void nodeLog(const std::string& node, const std::string& text);
  /// The node log query prints `text`, starts a child and never ends.
  void hangingNodeLog(const std::string& node, const std::string& text);
  /// Warning events of pod `ns`/`pod`, one per line of `text`, added after
  /// the ones given before: the event listing of namespace `ns` and the one
  /// across all namespaces print them (as kubectl's JSON) in that order.
  void podEvents(const std::string& ns, const std::string& pod, const std::string& text);
  /// Every call sleeps this long first.
  void delay(const std::string& seconds);
  /// Every call so far, in call order, each as its argument list.
  std::vector<std::vector<std::string>> calls() const;
  /// Every call so far as its arguments joined by blanks, sorted.
  std::vector<std::string> callLines() const;
  /// The largest number of stand-in calls that ran at the same time.
  int peakConcurrency() const;
  /// Process id of the child started by the hanging node log query of `node`.
  pid_t hangingChild(const std::string& node) const;
  /// The working directory.
  const std::string& dir() const { return dir_.path(); }

 private:
  std::string fixtureName(const std::string& node) const;
  /// Every event given so far: namespace, pod, message.
  std::vector<std::array<std::string, 3>> events_;
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv workDir_;
  ScopedEnv fixtures_;
  ScopedEnv realSh_{"FAKE_KUBECTL_REAL_SH", std::nullopt};
};

}  // namespace pelorin::testing
