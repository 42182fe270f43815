// Wall time of stage 2 (node logs and Warning events) against a stand-in
// kubectl that only sleeps: shows that the 10 shared workers, not the
// number of queries, set the time.
//   evidence_stage_bench [nodes=40] [pods=200] [seconds per call=1]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "evidence/os_logs_events.h"
#include "model/run_context.h"
#include "util/log.h"
#include "util/paths.h"

using namespace pelorin;

// The delay stays a string because it is written verbatim after "sleep" in the script; std::atof
// turns it into a number only for the expected times.
int main(int argc, char** argv) {
  int nodes = argc > 1 ? std::atoi(argv[1]) : 40;
  int pods = argc > 2 ? std::atoi(argv[2]) : 200;
  std::string delay = argc > 3 ? argv[3] : "1";

  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
  // literal.
  char tmpl[] = "/tmp/pelorin-evidence-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string script = dir + "/kubectl";
  // The fake kubectl sleeps for the delay and prints one line. Putting its directory first in PATH
  // makes it the one that gets run.
  std::ofstream(script) << "#!/bin/sh\nsleep " << delay << "\necho 'kernel: reboot'\n";
  ::chmod(script.c_str(), 0755);
  ::setenv("PATH", (dir + ":" + std::getenv("PATH")).c_str(), 1);
  RunContext ctx;
  ctx.rawDir = dir;
  std::string log;
  logToBuffer(&log);

  GlobalReport r;
  r.Nodes.emplace();
  // All nodes are created first so every pod below finds its node. Pods then go round-robin: with
  // 40 nodes, pod 45 lands on node-5.
  for (int n = 0; n < nodes; ++n) {
    NodeInfo& node = (*r.Nodes)["node-" + std::to_string(n)];
    node.Name = "node-" + std::to_string(n);
    node.Pods.emplace();
  }
  for (int p = 0; p < pods; ++p) {
    NodeInfo& node = (*r.Nodes)["node-" + std::to_string(p % nodes)];
    PodInfo& pod = (*node.Pods)["pod-" + std::to_string(p)];
    pod.Name = "pod-" + std::to_string(p);
    pod.Namespace = "bench";
    pod.Status = "Pending";
  }

  auto t0 = std::chrono::steady_clock::now();
  collectEventsAndOSLogs(r, ctx);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  logToBuffer(nullptr);
  // With the defaults, 240 calls of 1 s give ceil(240 / 10) × 1 = 24 s with ten workers and 240 s
  // one at a time.
  fmt::print(
      "{} nodes + {} pods, {} s per kubectl call: stage 2 took {:.1f} s "
      "(10 workers: {:.0f} s ideal, one at a time: {:.0f} s)\n",
      nodes, pods, delay, took, std::ceil((nodes + pods) / 10.0) * std::atof(delay.c_str()),
      (nodes + pods) * std::atof(delay.c_str()));
  // Removes the temporary directory, the fake kubectl included.
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
