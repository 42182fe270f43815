// The cost of starting commands from a process of many threads, as a run at
// scale does: N short commands ("true" through "sh -c", with a time limit)
// started by 20 worker threads while 10 more threads idle beside them, as
// the run's other pools do. Prints the wall time, this process's own CPU
// time (every thread; the children are not in it) and the children's.
// Usage: spawn_bench [STARTS=3000] [RUNS=3]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "exec/runner.h"

namespace {

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  for (int run = 0; run < runs; ++run) {
    rusage before{}, beforeChildren{};
    getrusage(RUSAGE_SELF, &before);
    getrusage(RUSAGE_CHILDREN, &beforeChildren);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> idle;
    for (int i = 0; i < 10; ++i)
      idle.emplace_back([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      });
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < 20; ++i)
      workers.emplace_back([&] {
        while (next++ < starts) pelorin::runCmdWithTimeout("true", 5);
      });
    for (auto& t : workers) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    for (auto& t : idle) t.join();
    rusage after{}, afterChildren{};
    getrusage(RUSAGE_SELF, &after);
    getrusage(RUSAGE_CHILDREN, &afterChildren);
    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double sys = seconds(after.ru_stime) - seconds(before.ru_stime);
    const double children = seconds(afterChildren.ru_utime) + seconds(afterChildren.ru_stime) -
                            seconds(beforeChildren.ru_utime) - seconds(beforeChildren.ru_stime);
    std::printf(
        "%d starts: wall %.2f s, own CPU %.2f s (user %.2f + sys %.2f) = %.0f us per start, "
        "children %.2f s\n",
        starts, wall, user + sys, user, sys, (user + sys) / starts * 1e6, children);
  }
}
