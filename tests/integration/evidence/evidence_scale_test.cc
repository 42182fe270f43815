// Stage 2 at size: 40 nodes and 240 pods, 200 of them with Warning events,
// against a stand-in kubectl that takes one second per call. One listing
// brings every pod's events; the bound of 10 simultaneous kubectl processes
// must hold; the time taken is printed (it should be about 41 calls / 10 =
// 5 s) but not asserted.
#include <gtest/gtest.h>

#include <chrono>

#include "evidence/os_logs_events.h"
#include "model/run_context.h"
#include "support/kit.h"
#include "util/log.h"
#include "util/paths.h"

namespace pelorin {
namespace {

TEST(StageTwoAtSize, FortyNodesTwoHundredPodsTenAtATime) {
  RunContext ctx_;
  testing::FakeKubectl kube;
  testing::TempDir out;
  ctx_.rawDir = out / "raw";
  testing::makeDirs(ctx_.rawDir);
  std::string log;
  logToBuffer(&log);
  kube.delay("1");
  GlobalReport r;
  r.Nodes.emplace();
  for (int n = 0; n < 40; ++n) {
    std::string name = "node-" + std::to_string(n);
    kube.nodeLog(name, n % 4 == 0 ? "kernel: java invoked oom-killer\n" : "quiet\n");
    NodeInfo& node = (*r.Nodes)[name];
    node.Name = name;
    node.Pods.emplace();
    for (int p = 0; p < 6; ++p) {
      PodInfo& pod = (*node.Pods)[name + "-pod-" + std::to_string(p)];
      pod.Name = name + "-pod-" + std::to_string(p);
      pod.Namespace = "load";
      // Five of six pods have events: 200 in all.
      pod.Status = p == 0 ? "Running" : p % 2 ? "Pending" : "Running";
      pod.Restarts = p == 0 ? 0 : p % 2 ? 0 : 2;
      if (p != 0) kube.podEvents("load", pod.Name, "event of " + pod.Name + "\n");
    }
  }

  auto t0 = std::chrono::steady_clock::now();
  collectEventsAndOSLogs(r, ctx_);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  logToBuffer(nullptr);

  fmt::print("stage 2 with 40 nodes and 240 pods at 1 s per call: {:.1f} s, peak {} processes\n",
             took, kube.peakConcurrency());
  EXPECT_EQ(kube.calls().size(), 41u);
  EXPECT_LE(kube.peakConcurrency(), 10);
  EXPECT_EQ(log, "");
  size_t withEvents = 0, withErrors = 0;
  for (const auto& [name, node] : *r.Nodes) {
    withErrors += node.HasError;
    for (const auto& [podName, pod] : *node.Pods)
      if (pod.Events) {
        ++withEvents;
        EXPECT_EQ(*pod.Events, std::vector<std::string>{"event of " + podName});
      }
  }
  EXPECT_EQ(withEvents, 200u);
  EXPECT_EQ(withErrors, 10u);
  EXPECT_EQ(testing::listDir(ctx_.rawDir).size(), 10u);
}

}  // namespace
}  // namespace pelorin
