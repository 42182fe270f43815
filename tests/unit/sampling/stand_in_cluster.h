// Test support: a temporary run directory with the stand-in kubectl
// (tests/fixtures/sampling/kubectl) first on PATH, the run log captured, and
// a run context whose directories are in the temporary directory. Everything
// is restored and removed when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "model/report.h"
#include "model/run_context.h"
#include "support/kit.h"

namespace pelorin::testing {

/// One call of the stand-in kubectl, from its calls.log.
struct KubeCall {
  double at = 0;  ///< seconds (CLOCK_REALTIME) when it started
  std::string ns, pod, tool;
  std::string container;  ///< the -c value; empty for the default container
  std::string args;       ///< the in-container shell line, when there was one
};

class StandInCluster {
 public:
  /// `fixtures` is the directory the stand-in answers from; empty means
  /// root()/fixtures, which the test fills itself (see writeFixture).
  explicit StandInCluster(const std::string& fixtures = "");
  ~StandInCluster();
  StandInCluster(const StandInCluster&) = delete;
  StandInCluster& operator=(const StandInCluster&) = delete;

  const std::string& root() const { return root_; }
  const std::string& raw() const { return raw_; }
  /// The run context of a run in root(): its raw/ is raw(); tests set the
  /// configuration they need on it.
  RunContext& ctx() { return ctx_; }
  /// The run log written so far.
  const std::string& log() const { return log_; }
  /// Every call of the stand-in so far, in the order they were logged.
  std::vector<KubeCall> calls() const;
  /// Writes root()/fixtures/RELPATH with `text` (directories made as needed).
  void writeFixture(const std::string& relPath, const std::string& text) const;
  /// Names of the files in raw().
  std::vector<std::string> rawFiles() const;

 private:
  std::string root_, raw_, state_, log_, oldPath_;
  RunContext ctx_;
};

/// A report with one node per entry of `nodes` and the given pods on it.
struct PodSpec {
  std::string node, ns, name;
};
GlobalReport reportWith(const std::vector<PodSpec>& pods);

/// The pod `ns`/`name` of `report` (fails the test when it is missing).
PodInfo& podOf(GlobalReport& report, const std::string& ns, const std::string& name);

/// Source-tree path of a fixture under tests/fixtures/.
std::string fixturePath(const std::string& rel);

}  // namespace pelorin::testing
