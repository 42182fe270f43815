/*
 * Tests calcCpuThreads, which compares two snapshot maps by NID and lists the threads that used at
 * least 1 % of a core between them. The share is the CPU time gained divided by the age gained,
 * converted to milliseconds. The list holds at most kCpuThreadsMax entries, ordered by share and
 * then by NID, and takes each thread's name, state and frames from the last map. The result is
 * absent when either map lacks the header figures or holds no threads. It is empty when figures
 * exist but no thread qualifies.
 */
#include "analysis/thread_cpu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvm_fixture.h"

namespace pelorin {
namespace {

SnapshotMap dumpOf(const std::string& path) { return parseJstackStream(jvmFixture(path)).snap; }

// Unlike the name helper in the jstack tests, this keeps the result's order, since the order is
// what several cases check.
std::vector<std::string> namesOf(const List<ThreadCpu>& list) {
  std::vector<std::string> names;
  if (list)
    for (const auto& t : *list) names.push_back(t.Name);
  return names;
}

// ---- real dumps --------------------------------------------------------------

// One spinning thread among idle ones: it alone used a share of a core. The
// figures are the header values of the first and the last dump.
TEST(CalcCpuThreadsReal, SpinnerAloneOnTheList) {
  const struct {
    const char* mode;
    const char* nid;
    const char* name;
    double cpuMs0, cpuMs1, elapsed0, elapsed1;
    const char* topFrame;
  } cases[] = {
      {"netio", "0x20", "order-matcher", 1974.38, 4201.07, 9.12, 22.02,
       "at Workload.spin(Workload.java:107)"},
      {"hot", "0x1c", "price-calculator", 3334.95, 5773.04, 26.79, 36.29, "at Workload."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string mode = c.mode;
    SnapshotMap last = dumpOf(mode + "/jstack_3.txt");
    List<ThreadCpu> got = calcCpuThreads(dumpOf(mode + "/jstack_1.txt"), last);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(namesOf(got), std::vector<std::string>{c.name});
    const ThreadCpu& t = got->front();
    EXPECT_EQ(t.NID, c.nid);
    EXPECT_EQ(t.State, "RUNNABLE");
    double cpuMs = c.cpuMs1 - c.cpuMs0;
    EXPECT_NEAR(t.CpuMs, cpuMs, 1e-9);
    // The share is in percent of one core: for example, 2226.69 ms over 12.90 s gives 17.26.
    EXPECT_NEAR(t.CpuPct, cpuMs / ((c.elapsed1 - c.elapsed0) * 1000) * 100, 1e-9);
    // The frames come from the last dump, not the first.
    EXPECT_EQ(t.StackTop, last.at(c.nid).StackTop) << "the last dump's frames";
    // For the hot mode, only the "at Workload." prefix of the top frame is fixed.
    EXPECT_EQ(t.StackTop.rfind(c.topFrame, 0), 0u) << t.StackTop;
  }
}

// The netio spinner: +2226.69 ms over 12.90 s of its own age, 17.26 % of a
// core (the machine was shared while the dumps were taken).
TEST(CalcCpuThreadsReal, ShareOfTheNetioSpinner) {
  List<ThreadCpu> got = calcCpuThreads(dumpOf("netio/jstack_1.txt"), dumpOf("netio/jstack_3.txt"));
  ASSERT_EQ(sizeOf(got), 1u);
  // The CPU gain is 4201.07 − 1974.38 = 2226.69 ms, and the age gain is 22.02 − 9.12 = 12.90 s.
  EXPECT_NEAR(got->front().CpuMs, 2226.69, 0.005);
  EXPECT_NEAR(got->front().CpuPct, 17.26, 0.005);
}

// Without the header figures (JDK 8), or with a dump that holds no threads
// (a failed capture), there is nothing to measure: absent, not empty.
TEST(CalcCpuThreadsReal, AbsentWithoutCpuFiguresOrWithoutASecondDump) {
  const std::string d1 = jvmFixture("netio/jstack_1.txt");
  const std::string d3 = jvmFixture("netio/jstack_3.txt");
  const std::string failed = "ERR: 抓取结果为空或命令不存在。\n执行命令: kubectl exec ...";
  const struct {
    const char* name;
    std::string first, last;
  } cases[] = {
      {"JDK 8 headers in both", withoutCpuFigures(d1), withoutCpuFigures(d3)},
      {"JDK 8 header in the last", d1, withoutCpuFigures(d3)},
      {"JDK 8 header in the first", withoutCpuFigures(d1), d3},
      {"last capture failed", d1, failed},
      {"first capture failed", failed, d3},
      {"no dumps at all", "", ""},
  };
  // If the figures are missing from either side, even only one, or a capture failed, the whole
  // result is absent.
  for (const auto& c : cases) {
    List<ThreadCpu> got =
        calcCpuThreads(parseJstackStream(c.first).snap, parseJstackStream(c.last).snap);
    EXPECT_FALSE(got.has_value()) << c.name;
  }
  // With the figures present and no thread busy, the list is empty, not absent.
  List<ThreadCpu> same = calcCpuThreads(parseJstackStream(d3).snap, parseJstackStream(d3).snap);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty());
}

// ---- the rules ------------------------------------------------------------------

ThreadSnapshot at(const char* name, double cpuMs, double elapsedSec, const char* state = "RUNNABLE",
                  const char* stack = "at A.b(A.java:1)") {
  ThreadSnapshot s{state, name, stack};
  s.CpuMs = cpuMs;
  s.ElapsedSec = elapsedSec;
  return s;
}

// The cases show these rules. The 1 % bound is inclusive. A NID must appear in both maps. A
// smaller age or CPU time means the NID was reused, and the thread is skipped. A thread without
// figures is skipped, but the others are still listed. State is not a filter.
TEST(CalcCpuThreads, Rules) {
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    SnapshotMap first, last;
    Names want;
  } cases[] = {
      // 1 % of a core over 10 s is 100 ms.
      {"at 1 % of a core", {{"0x1", at("t", 50, 10)}}, {{"0x1", at("t", 150, 20)}}, {"t"}},
      {"just below 1 %", {{"0x1", at("t", 50, 10)}}, {{"0x1", at("t", 149.9, 20)}}, {}},
      {"largest share first, whatever the CPU time",
       {{"0x1", at("long", 0, 10)}, {"0x2", at("short", 0, 18)}},
       {{"0x1", at("long", 3000, 20)}, {"0x2", at("short", 1000, 20)}},
       {"short", "long"}},  // 50 % against 30 %
      {"equal shares in NID order",
       {{"0x2", at("b", 0, 10)}, {"0x1", at("a", 0, 10)}},
       {{"0x2", at("b", 500, 20)}, {"0x1", at("a", 500, 20)}},
       {"a", "b"}},
      {"gone by the last dump", {{"0x1", at("t", 0, 10)}}, {{"0x2", at("t", 9000, 20)}}, {}},
      {"new in the last dump",
       {{"0x1", at("old", 0, 10)}},
       {{"0x1", at("old", 0, 20)}, {"0x2", at("new", 9000, 9)}},
       {}},
      {"NID reused: the age went down",
       {{"0x1", at("t", 100, 20)}},
       {{"0x1", at("t", 5000, 3)}},
       {}},
      {"NID reused: the CPU time went down",
       {{"0x1", at("t", 5000, 10)}},
       {{"0x1", at("t", 100, 20)}},
       {}},
      {"figures missing for one thread only",
       {{"0x1", ThreadSnapshot{"RUNNABLE", "bare", "at A.b(A.java:1)"}}, {"0x2", at("t", 0, 10)}},
       {{"0x1", ThreadSnapshot{"RUNNABLE", "bare", "at A.b(A.java:1)"}}, {"0x2", at("t", 500, 20)}},
       {"t"}},
      {"a waiting thread that used CPU counts",
       {{"0x1", at("t", 0, 10, "TIMED_WAITING")}},
       {{"0x1", at("t", 500, 20, "WAITING")}},
       {"t"}},
  };
  for (const auto& c : cases) {
    // With figures present in each case, every case must give a present list, even when it is
    // empty.
    List<ThreadCpu> got = calcCpuThreads(c.first, c.last);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(namesOf(got), c.want) << c.name;
  }
}

TEST(CalcCpuThreads, FiveBusiestOfMany) {
  SnapshotMap first, last;
  // Eight threads at 10 %, 20 %, ... 80 % of a core over 10 s.
  for (int i = 1; i <= 8; ++i) {
    std::string nid = "0x" + std::to_string(i);
    std::string name = "w" + std::to_string(i);
    first[nid] = at(name.c_str(), 0, 5);
    last[nid] = at(name.c_str(), i * 1000, 15);
  }
  List<ThreadCpu> got = calcCpuThreads(first, last);
  // Thread wi gains i × 1000 ms over 10 s, or i × 10 %, so the top five are w8 down to w4.
  EXPECT_EQ(namesOf(got), (std::vector<std::string>{"w8", "w7", "w6", "w5", "w4"}));
  // This also fixes kCpuThreadsMax at five, the count of names expected above.
  ASSERT_EQ(sizeOf(got), kCpuThreadsMax);
  EXPECT_DOUBLE_EQ(got->front().CpuPct, 80);
  EXPECT_DOUBLE_EQ(got->front().CpuMs, 8000);
}

TEST(CalcCpuThreads, NameStateAndFramesOfTheLastDump) {
  SnapshotMap first = {
      {"0x9", at("pool-1-thread-1", 0, 10, "RUNNABLE", "at Old.frame(Old.java:1)")}};
  SnapshotMap last = {{"0x9", at("renamed-worker", 4000, 20, "BLOCKED",
                                 "at New.top(New.java:2)\nat New.caller(New.java:3)")}};
  List<ThreadCpu> got = calcCpuThreads(first, last);
  ASSERT_EQ(sizeOf(got), 1u);
  const ThreadCpu& t = got->front();
  EXPECT_EQ(t.NID, "0x9");
  // 4000 ms over 10 s gives 40 %, and the name, state and frames are all those of the last map.
  EXPECT_EQ(t.Name, "renamed-worker");
  EXPECT_EQ(t.State, "BLOCKED");
  EXPECT_EQ(t.StackTop, "at New.top(New.java:2)\nat New.caller(New.java:3)");
  EXPECT_DOUBLE_EQ(t.CpuMs, 4000);
  EXPECT_DOUBLE_EQ(t.CpuPct, 40);
}

}  // namespace
}  // namespace pelorin
