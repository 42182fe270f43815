// Runs the whole sampling stage over many target pods against the stand-in
// kubectl (tests/fixtures/sampling/kubectl, every pod answered from the
// idle-JVM fixtures) and reports the wall time and the highest number of
// threads the process had at once, counted in /proc/self/task.
//
//   sampling_scale_bench [PODS]        (default 1000)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "model/patterns.h"
#include "model/run_context.h"
#include "sampling/timeline.h"
#include "util/log.h"
#include "util/paths.h"

namespace fs = std::filesystem;
using namespace pelorin;

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 pods.
  int pods = argc > 1 ? std::atoi(argv[1]) : 1000;
  // Fixtures are found two directories above __FILE__, so the binary needs the source tree it was
  // compiled from.
  fs::path source = fs::path(__FILE__).parent_path().parent_path();
  char tmpl[] = "/tmp/pelorin-scale-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "raw");
  fs::create_symlink(source / "tests/fixtures/sampling/kubectl", root / "bin/kubectl");
  std::string path = (root / "bin").string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("FAKE_KUBE_FIXTURES", (source / "tests/fixtures/sampling/cluster").c_str(), 1);

  compilePatterns();
  RunContext ctx;
  ctx.rawDir = (root / "raw").string();
  ctx.reportDir = root.string();
  // One sample with no interval keeps sleeps out of the wall time, leaving the calls and threads.
  ctx.config.SampleInterval = 0;
  ctx.config.SampleCount = 1;
  std::string log;
  // Log lines go to a buffer so they stay out of the printed figures; the buffer is detached
  // before it leaves scope.
  logToBuffer(&log);

  GlobalReport report;
  report.Nodes.emplace();
  for (int i = 0; i < pods; ++i) {
    // i % 20 spreads pods over 20 nodes: with 1000 pods, node-0 holds pod-0, pod-20, ..., 50 in
    // all.
    NodeInfo& node = (*report.Nodes)["node-" + std::to_string(i % 20)];
    node.Name = "node-" + std::to_string(i % 20);
    if (!node.Pods) node.Pods.emplace();
    PodInfo& pod = (*node.Pods)["pod-" + std::to_string(i)];
    pod.Name = "pod-" + std::to_string(i);
    pod.Namespace = "bulk";
    pod.IsJava = true;
  }

  std::atomic<bool> stop{false};
  std::atomic<size_t> peak{0};
  // Counts /proc/self/task entries about every millisecond, main and this monitor included;
  // threads living less than one interval can be missed.
  std::thread monitor([&] {
    while (!stop) {
      size_t n = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
      if (n > peak) peak = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto start = std::chrono::steady_clock::now();
  runDynamicSamplingEngine(report, ctx);
  double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  monitor.join();
  logToBuffer(nullptr);

  size_t java = 0;
  for (PodInfo* p : allPods(report)) java += p->JVMDiag.has_value();
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "raw")) ++files;
  std::printf(
      "pods=%d java=%zu raw_files=%zu wall=%.1fs peak_threads=%zu (incl. main and monitor)\n", pods,
      java, files, sec, peak.load());
  fs::remove_all(root);
  // Exit status 1 when more than 40 threads ever ran at once.
  return peak.load() <= 40 ? 0 : 1;
}
