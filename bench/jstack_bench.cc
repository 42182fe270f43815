// Parses a generated 50 MB "jstack -l" dump of 5,000 threads, or a dump file
// (for instance jstack.txt of ../shared/perf/gen.py).
// Usage: jstack_bench [RUNS] [DUMP_FILE]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/jstack.h"
#include "bench_util.h"

namespace {

/// A dump shaped like a real one: deep stacks with lock lines, every tenth
/// thread blocked, a deadlock report at the end.
std::string makeDump(int threads, size_t targetBytes) {
  // The header is followed by `threads` blocks, a VM thread and one deadlock report.
  std::string out =
      "2026-12-16 09:24:09\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode, sharing):\n\n";
  // The extra MiB covers the header and the trailing text, so the string does not regrow while
  // filling up to the target.
  out.reserve(targetBytes + (1 << 20));
  // Each thread gets an equal share: 50 MiB / 5,000 = 10,485 bytes.
  size_t perThread = targetBytes / threads;
  for (int t = 0; t < threads; ++t) {
    size_t start = out.size();
    char hex[32];
    // Each thread gets a distinct nid: thread 0 gives 0x64.
    std::snprintf(hex, sizeof hex, "0x%x", 100 + t);
    out +=
        "\"http-nio-8080-exec-" + std::to_string(t) + "\" #" + std::to_string(t + 20) +
        " daemon prio=5 os_prio=0 cpu=12.34ms elapsed=1234.56s tid=0x00007f15b4017ef0 nid=" + hex +
        " waiting on condition  [0x00007f15bb91e000]\n";
    // Threads 0, 10, 20, and so on are BLOCKED; the rest are RUNNABLE.
    out += t % 10 == 0 ? "   java.lang.Thread.State: BLOCKED (on object monitor)\n"
                       : "   java.lang.Thread.State: RUNNABLE\n";
    // Frames are added while the block plus 120 bytes still fits the share, so every block ends a
    // little under its 10,485 bytes.
    for (int f = 0; out.size() - start + 120 < perThread; ++f) {
      out +=
          "\tat org.springframework.web.servlet.FrameworkServlet.processRequest(FrameworkServlet.java:" +
          std::to_string(1000 + f) + ")\n";
      // A lock line follows frames 0, 8, 16, and so on.
      if (f % 8 == 0) out += "\t- locked <0x000000069ec1acf0> (a java.lang.Object)\n";
    }
    out += "\n   Locked ownable synchronizers:\n\t- None\n\n";
  }
  // The VM thread is the 5,001st thread, and the single report is the one deadlock that main
  // checks for.
  out +=
      "\"VM Thread\" os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x1 nid=0x9 runnable\n\n"
      "JNI global refs: 16, weak refs: 0\n\n\n"
      "Found one Java-level deadlock:\n=============================\n\"a\":\n"
      "  waiting to lock monitor 0x1 (object 0x2, a java.lang.Object),\n  which is held by \"b\"\n\n"
      "Found 1 deadlock.\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  bool file = argc > 2;
  std::string dump;
  if (file) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    dump = text.str();
  } else {
    dump = makeDump(5000, 50u << 20);
  }
  std::printf("dump: %.1f MB%s\n", dump.size() / 1048576.0, file ? "" : ", 5000 threads");

  // RSS is taken with the input already in memory, and the peak is reset, so the peak read later
  // reflects the parse on top of the input.
  long before = bench::rssKiB();
  bool reset = bench::resetPeakRss();
  size_t threads = 0, deadlocks = 0;
  auto times = bench::timeRuns(runs, [&] {
    JstackParse p = parseJstackStream(dump);
    threads = p.snap.size();
    deadlocks = p.deadlocks.size();
  });
  bench::printTimes("parseJstackStream", times, 0.3);
  std::printf("threads %zu, deadlocks %zu\n", threads, deadlocks);
  if (reset)
    std::printf("peak memory of the parse above the input: %.1f MB (RSS with input %.1f MB)\n",
                (bench::peakRssKiB() - before) / 1024.0, before / 1024.0);
  // A generated dump must yield 5,001 threads and 1 deadlock for status 0; a dump read from a file
  // always gives 0.
  return file || (threads == 5001 && deadlocks == 1) ? 0 : 1;
}
