// Time to write the four result files for a report of 500 nodes and 10,000
// pods into a temporary report directory.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_report.h"
#include "model/run_context.h"
#include "report/export.h"
#include "util/paths.h"

int main() {
  using Clock = std::chrono::steady_clock;
  // The report is built once outside the timed loop, so only exportResults is measured.
  pelorin::GlobalReport report = pelorin::bench::benchReport();
  char tmpl[] = "/tmp/pelorin_export_bench_XXXXXX";
  pelorin::RunContext ctx;
  ctx.reportDir = mkdtemp(tmpl);
  double best = 1e9;
  double bestCpu = 1e9;
  // Three runs write into the same directory. The best wall and best CPU times are kept separately
  // and may come from different runs.
  for (int run = 0; run < 3; ++run) {
    auto s = Clock::now();
    double c0 = pelorin::bench::cpuSeconds();
    pelorin::exportResults(report, ctx);
    double sec = std::chrono::duration<double>(Clock::now() - s).count();
    double cpu = pelorin::bench::cpuSeconds() - c0;
    bestCpu = std::min(bestCpu, cpu);
    best = std::min(best, sec);
    std::printf("run %d: exportResults %.3f s wall, %.3f s CPU\n", run + 1, sec, cpu);
  }
  // The sizes shown are those of the files left by the last run.
  for (const char* name : {"metrics.json", "metrics.csv", "data.js", "index.html"}) {
    std::printf("  %-12s %zu bytes\n", name,
                static_cast<size_t>(
                    std::filesystem::file_size(std::filesystem::path(ctx.reportDir) / name)));
  }
  // The directory is removed before the summary line; the sizes were read above.
  std::filesystem::remove_all(ctx.reportDir);
  std::printf("all four files, best %.3f s wall, %.3f s CPU (target < 0.5 s)\n", best, bestCpu);
  return 0;
}
