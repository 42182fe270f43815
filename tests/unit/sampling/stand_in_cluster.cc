#include "stand_in_cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/run_context.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/paths.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace pelorin::testing {

// PELORIN_SOURCE_DIR comes from the build, so fixtures are read in place in the source tree.
std::string fixturePath(const std::string& rel) {
  return std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/" + rel;
}

StandInCluster::StandInCluster(const std::string& fixtures) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
  // literal.
  char tmpl[] = "/tmp/pelorin-sampling-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  raw_ = root_ + "/raw";
  state_ = root_ + "/state";
  fs::create_directories(raw_);
  fs::create_directories(state_);
  fs::create_directories(root_ + "/bin");
  fs::create_directories(root_ + "/fixtures");
  fs::create_symlink(fixturePath("sampling/kubectl"), root_ + "/bin/kubectl");

  const char* path = std::getenv("PATH");
  // The destructor puts this value back.
  oldPath_ = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (root_ + "/bin:" + oldPath_).c_str(), 1);
  ::setenv("FAKE_KUBE_FIXTURES", (fixtures.empty() ? root_ + "/fixtures" : fixtures).c_str(), 1);
  ::setenv("FAKE_KUBE_STATE", state_.c_str(), 1);

  ctx_.rawDir = raw_;
  ctx_.reportDir = root_;
  logToBuffer(&log_);
}

StandInCluster::~StandInCluster() {
  // Detaches log_ first, so nothing logs into it while the member is destroyed.
  logToBuffer(nullptr);
  ::setenv("PATH", oldPath_.c_str(), 1);
  ::unsetenv("FAKE_KUBE_FIXTURES");
  ::unsetenv("FAKE_KUBE_STATE");
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::vector<KubeCall> StandInCluster::calls() const {
  std::vector<KubeCall> out;
  const std::string text = readFile(state_ + "/calls.log");
  for (std::string_view line : splitOn(text, "\n")) {
    std::vector<std::string_view> w = splitWords(line);
    // A line has time, namespace, pod, container (or "-") and tool, then optional arguments;
    // shorter lines such as the trailing empty one are skipped.
    if (w.size() < 5) continue;
    KubeCall c;
    c.at = numberOr0(w[0]);
    c.ns = w[1];
    c.pod = w[2];
    if (w[3] != "-") c.container = w[3];
    c.tool = w[4];
    // The words are views into line, so the pointer difference gives the offset where the
    // arguments start. For "1.5 shop app - jstack -l 1", jstack starts at 15 and is 6 long, giving
    // 21, so args is "-l 1".
    size_t argsAt = static_cast<size_t>(w[4].data() - line.data()) + w[4].size();
    c.args = trimSpace(line.substr(argsAt));
    out.push_back(c);
  }
  return out;
}

void StandInCluster::writeFixture(const std::string& relPath, const std::string& text) const {
  fs::path p = fs::path(root_) / "fixtures" / relPath;
  fs::create_directories(p.parent_path());
  // Binary mode writes the text byte for byte; the temporary stream closes at the end of the
  // statement.
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> StandInCluster::rawFiles() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(raw_)) names.push_back(e.path().filename().string());
  // directory_iterator order is unspecified, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

GlobalReport reportWith(const std::vector<PodSpec>& pods) {
  GlobalReport r;
  // Nodes is engaged even when pods is empty.
  r.Nodes.emplace();
  for (const PodSpec& p : pods) {
    NodeInfo& node = (*r.Nodes)[p.node];
    node.Name = p.node;
    if (!node.Pods) node.Pods.emplace();
    // Node maps are keyed by pod name alone; a second pod of the same name
    // must sit on another node.
    PodInfo& pod = (*node.Pods)[p.name];
    pod.Name = p.name;
    pod.Namespace = p.ns;
    pod.IsJava = true;  // as discovery leaves it
  }
  return r;
}

PodInfo& podOf(GlobalReport& report, const std::string& ns, const std::string& name) {
  for (PodInfo* p : allPods(report))
    if (p->Namespace == ns && p->Name == name) return *p;
  ADD_FAILURE() << "no pod " << ns << "/" << name;
  // A shared static is returned so the caller still gets a reference after the recorded failure;
  // writes to it persist across calls.
  static PodInfo none;
  return none;
}

}  // namespace pelorin::testing
