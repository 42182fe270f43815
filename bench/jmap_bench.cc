// Diffs two "jmap -histo" outputs: generated ones of 50,000 classes each, or
// two files (for instance histo0.txt and histo1.txt of ../shared/perf/gen.py).
// Usage: jmap_bench [RUNS] [START_FILE END_FILE]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/gc_heap.h"
#include "bench_util.h"

namespace {

/// A histogram of `classes` rows; at the end every 97th class has grown by
/// 2 MB and a few hundred bytes more per rank.
std::string makeHistogram(int classes, bool end) {
  std::string out =
      " num     #instances         #bytes  class name (module)\n"
      "-------------------------------------------------------\n";
  out.reserve(classes * 96);
  long long total = 0;
  for (int i = 0; i < classes; ++i) {
    long long count = 1000 + i, bytes = 16LL * (1000 + i);
    if (end && i % 97 == 0) {
      count += 500;
      bytes += 2 * 1048576 + i;
    }
    total += bytes;
    out += "  " + std::to_string(i + 1) + ":  " + std::to_string(count) + "  " +
           std::to_string(bytes) + "  com.example.shop.service.internal.GeneratedClass" +
           std::to_string(i) + (i % 3 == 0 ? " (java.base@17.0.15)\n" : "\n");
  }
  out += "Total  " + std::to_string(classes) + "  " + std::to_string(total) + "\n";
  return out;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  bool files = argc > 3;
  std::string start = files ? readFile(argv[2]) : makeHistogram(50000, false);
  std::string end = files ? readFile(argv[3]) : makeHistogram(50000, true);
  std::printf("histograms: %.1f MB + %.1f MB%s\n", start.size() / 1048576.0, end.size() / 1048576.0,
              files ? "" : ", 50000 classes each");
  long before = bench::rssKiB();
  bool reset = bench::resetPeakRss();
  size_t listed = 0;
  std::string rows;
  auto times = bench::timeRuns(runs, [&] {
    List<ObjectDelta> d = calcJmapDelta(start, end, 1048576);
    listed = sizeOf(d);
    rows.clear();
    if (d)
      for (const ObjectDelta& o : *d)
        rows += "  " + o.ClassName + " " + std::to_string(o.IncCount) + " " +
                std::to_string(o.IncBytes) + "\n";
  });
  bench::printTimes("calcJmapDelta", times, 0.15);
  std::printf("listed %zu:\n%s", listed, rows.c_str());
  if (reset)
    std::printf("peak memory of the diff above the inputs: %.1f MB (RSS with inputs %.1f MB)\n",
                (bench::peakRssKiB() - before) / 1024.0, before / 1024.0);
  return listed == 10 || files ? 0 : 1;
}
