/*
 * Tests how jstack text becomes per-thread snapshots and deadlock reports, and how three snapshots
 * taken in turn are narrowed to hot and blocked threads. parseJstackStream keys each
 * ThreadSnapshot by its NID text, and the snapshot holds the name, the first word of the state,
 * the first three frames and the lock lines. calcJstackIntersection takes three snapshot maps in
 * capture order and gives optional lists of ThreadDetail. JstackReader is fed one line at a time
 * through LineLimit and LineSplitter, and must give the same result as the whole text in one call.
 * Real dumps are read through jvmFixture, and small hand-written dumps pin down each line rule.
 */
#include "analysis/jstack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jvm_fixture.h"
#include "util/text.h"

namespace pelorin {
namespace {

/// Parses the three dumps <mode>/jstack_1..3.txt and intersects them.
struct ThreeDumps {
  JstackParse d[3];
  JstackIntersection result;
};

// Files are read in the order jstack_1, jstack_2, jstack_3, and each is parsed on its own before
// the three are compared.
ThreeDumps readThreeDumps(const std::string& mode) {
  ThreeDumps t;
  for (int i = 0; i < 3; ++i)
    t.d[i] = parseJstackStream(jvmFixture(mode + "/jstack_" + std::to_string(i + 1) + ".txt"));
  // The first and last maps give the CPU figures that the hot rule compares, so swapping them
  // changes which threads are hot.
  t.result = calcJstackIntersection(t.d[0].snap, t.d[1].snap, t.d[2].snap);
  return t;
}

// An absent list and an empty list both give an empty vector, so a test case expecting no threads
// passes either way.
std::vector<std::string> namesOf(const List<ThreadDetail>& list) {
  std::vector<std::string> names;
  if (list)
    for (const auto& t : *list) names.push_back(t.Name);
  // The names are sorted so that each test case can list its expected threads alphabetically,
  // whatever order the result uses.
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// ---- real dumps ------------------------------------------------------------

TEST(JstackReal, SnapshotsOfACapturedDump) {
  JstackParse p = parseJstackStream(jvmFixture("idle/jstack_1.txt"));
  // NIDs stay exactly as the header prints them, so "0x3" and a decimal "3" would be different
  // keys.
  ASSERT_EQ(p.snap.count("0x3"), 1u);
  const ThreadSnapshot& main = p.snap.at("0x3");
  EXPECT_EQ(main.Name, "main");
  EXPECT_EQ(main.State, "TIMED_WAITING");
  // Only frame lines are kept, with the leading tab removed and joined by '\n', so the two frames
  // give no trailing line feed.
  EXPECT_EQ(main.StackTop,
            "at java.lang.Thread.sleep(java.base@17.0.15/Native Method)\n"
            "at Workload.main(Workload.java:42)");
  // JVM-internal threads have a header with a NID but no state line.
  auto gc = std::find_if(p.snap.begin(), p.snap.end(),
                         [](const auto& e) { return e.second.Name == "VM Thread"; });
  ASSERT_NE(gc, p.snap.end());
  EXPECT_EQ(gc->second.State, "");
  EXPECT_EQ(gc->second.StackTop, "");
  EXPECT_TRUE(p.deadlocks.empty());
}

// Each workload mode has three fixture dumps. The expected hot and blocked names are compared
// after sorting, and the deadlock count is checked for each dump on its own.
TEST(JstackReal, FindingsPerWorkloadMode) {
  // "Reference Handler" waits in native code while its state reads RUNNABLE
  // with the same frames in every JVM; it is left out of the hot threads.
  struct Case {
    std::string mode;
    size_t deadlocksPerDump;
    Names hot, blocked;
  } cases[] = {
      {"idle", 0, {}, {}},
      {"hot", 0, {"price-calculator"}, {}},
      {"blocked", 0, {}, {"pool-worker-0", "pool-worker-1", "pool-worker-2"}},
      {"deadlock", 1, {}, {"order-writer", "stock-writer"}},
      // A server JVM: a selector in EPoll.wait, an acceptor in Net.accept and
      // a socket reader all read RUNNABLE with unchanged frames but use no
      // CPU; only the spinning thread is hot.
      {"netio", 0, {"order-matcher"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ThreeDumps t = readThreeDumps(c.mode);
    for (const auto& d : t.d) {
      // A dump holds the JVM's own threads as well as the workload's, so a small count would mean
      // the parse stopped early.
      EXPECT_GT(d.snap.size(), 10u);
      EXPECT_EQ(d.deadlocks.size(), c.deadlocksPerDump);
    }
    EXPECT_EQ(namesOf(t.result.hot), c.hot);
    EXPECT_EQ(namesOf(t.result.block), c.blocked);
  }
}

TEST(JstackReal, HotAndBlockedDetails) {
  ThreeDumps hot = readThreeDumps("hot");
  ASSERT_TRUE(hot.result.hot);
  auto spin = std::find_if(hot.result.hot->begin(), hot.result.hot->end(),
                           [](const ThreadDetail& t) { return t.Name == "price-calculator"; });
  ASSERT_NE(spin, hot.result.hot->end());
  EXPECT_EQ(spin->NID, "0x1c");
  EXPECT_EQ(spin->State, "RUNNABLE");
  EXPECT_EQ(spin->StackTop,
            "at Workload.spin(Workload.java:79)\n"
            "at Workload$$Lambda$1/0x00007f86ac000a08.run(Unknown Source)\n"
            "at java.lang.Thread.run(java.base@17.0.15/Thread.java:840)");

  ThreeDumps blocked = readThreeDumps("blocked");
  ASSERT_TRUE(blocked.result.block);
  for (const ThreadDetail& t : *blocked.result.block) {
    EXPECT_EQ(t.State, "BLOCKED");
    // rfind(x, 0) == 0 is a prefix test: the blocked frame must be the first of the three kept
    // frames.
    EXPECT_EQ(t.StackTop.rfind("at Workload.lambda$blocked$3(Workload.java:95)\n", 0), 0u)
        << t.StackTop;
  }
}

TEST(JstackReal, NoticeOfJavaToolOptionsChangesNothing) {
  std::string noticed = jvmFixture("idle/jstack_jto.txt");
  // The notice the JVM prints before the dump must be the first line, or the substr below would
  // remove a dump line instead.
  ASSERT_EQ(noticed.rfind("Picked up JAVA_TOOL_OPTIONS: ", 0), 0u);
  JstackParse with = parseJstackStream(noticed);
  // Removing everything up to and including the first '\n' gives the same dump without the notice
  // line.
  JstackParse without = parseJstackStream(noticed.substr(noticed.find('\n') + 1));
  ASSERT_EQ(with.snap.size(), without.snap.size());
  for (const auto& [nid, s] : without.snap) {
    ASSERT_EQ(with.snap.count(nid), 1u) << nid;
    EXPECT_EQ(with.snap.at(nid).Name, s.Name);
    EXPECT_EQ(with.snap.at(nid).State, s.State);
    EXPECT_EQ(with.snap.at(nid).StackTop, s.StackTop);
  }
  EXPECT_GT(with.snap.size(), 10u);
}

// JDK 17 prints a blank line between the threads of the cycle: the text
// still holds both threads and the stack section, down to its last frame.
TEST(JstackReal, DeadlockTextIsTheWholeReport) {
  const std::string dump = jvmFixture("deadlock/jstack_1.txt");
  JstackParse p = parseJstackStream(dump);
  ASSERT_EQ(p.deadlocks.size(), 1u);
  const std::string& d = p.deadlocks[0];
  // Exactly the dump's lines from the mark to the last frame of the stack section.
  size_t from = dump.find("Found one Java-level deadlock:");
  const std::string lastFrame =
      "\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)\n\nFound 1 deadlock.";
  size_t to = dump.find(lastFrame, from);
  ASSERT_NE(to, std::string::npos);
  // to + lastFrame.find('\n') points at the line feed that ends the frame line, so the expected
  // text ends with the frame and has no trailing line feed.
  EXPECT_EQ(d, dump.substr(from, to + lastFrame.find('\n') - from));
  for (const char* part :
       {"which is held by \"stock-writer\"\n\n\"stock-writer\":",
        "which is held by \"order-writer\"\n\nJava stack information for the threads listed above:",
        "\"stock-writer\":\n\tat Workload.lockBoth(Workload.java:64)"})
    EXPECT_NE(d.find(part), std::string::npos) << part;
  // The "Found 1 deadlock." summary after the blank line is not part of the report.
  EXPECT_EQ(d.find("Found 1 deadlock."), std::string::npos);
}

// ---- parse rules// ---- parse rules -----------------------------------------------------------

const char* kTwoThreads =
    "2026-12-16 09:24:09\n"
    "Full thread dump OpenJDK 64-Bit Server VM:\n"
    "\n"
    "\"main\" #1 prio=5 os_prio=0 tid=0x7f nid=0x1 runnable  [0x7f]\n"
    "   java.lang.Thread.State: RUNNABLE\n"
    "\tat A.run(A.java:10)\n"
    "\t- locked <0x1> (a java.lang.Object)\n"
    "\tat A.main(A.java:5)\n"
    "\n"
    "   Locked ownable synchronizers:\n"
    "\t- None\n"
    "\n"
    "\"worker\" #2 prio=5 nid=0x2 waiting on condition\n"
    "   java.lang.Thread.State: WAITING (parking)\n"
    "\n"
    "JNI global refs: 6, weak refs: 0\n";

// "- locked" lines and the "Locked ownable synchronizers" section are left out of StackTop.
// "WAITING (parking)" keeps only its first word, and a thread with no frames gets an empty stack.
TEST(ParseJstackStream, ThreadsOfADump) {
  JstackParse p = parseJstackStream(kTwoThreads);
  ASSERT_EQ(p.snap.size(), 2u);
  EXPECT_EQ(p.snap.at("0x1").State, "RUNNABLE");
  EXPECT_EQ(p.snap.at("0x1").Name, "main");
  // The "- locked <0x1>" line between the two frames is skipped, so the frames are joined
  // directly.
  EXPECT_EQ(p.snap.at("0x1").StackTop, "at A.run(A.java:10)\nat A.main(A.java:5)");
  EXPECT_EQ(p.snap.at("0x2").State, "WAITING");
  EXPECT_EQ(p.snap.at("0x2").Name, "worker");
  EXPECT_EQ(p.snap.at("0x2").StackTop, "");
  EXPECT_TRUE(p.deadlocks.empty());
}

// The cases cover what these test cases show. A header without nid= keeps the previous NID but
// takes the new name and clears the state. A header without a closing quote takes the new NID and
// restarts the frames, but keeps the earlier name and state. Leading spaces or a tab before "at"
// are both stripped.
TEST(ParseJstackStream, LineRules) {
  struct Case {
    std::string name, dump, nid;
    ThreadSnapshot want;
  } cases[] = {
      {"only the first three frames",
       "\"t\" nid=7\n java.lang.Thread.State: RUNNABLE\n at a()\n at b()\n at c()\n at d()\n at e()\n",
       "7",
       {"RUNNABLE", "t", "at a()\nat b()\nat c()"}},
      {"internal thread without a state line",
       "\"VM Thread\" os_prio=0 nid=0x9 runnable\n",
       "0x9",
       {"", "VM Thread", ""}},
      {"state label with nothing after it",
       "\"t\" nid=0x4\n   java.lang.Thread.State:\n\tat a()\n",
       "0x4",
       {"", "t", "at a()"}},
      {"header without nid= keeps the NID before it",
       "\"first\" nid=0x1\n java.lang.Thread.State: BLOCKED\n\"second\" no id\n at s()\n",
       "0x1",
       {"", "second", "at s()"}},
      {"header without a closing quote keeps the snapshot",
       "\"first\" nid=0x1\n java.lang.Thread.State: BLOCKED\n at f()\n\"broken nid=0x2\n at g()\n",
       "0x2",
       {"BLOCKED", "first", "at g()"}},
      {"CR line ends",
       "\"t\" nid=0x5\r\n   java.lang.Thread.State: BLOCKED\r\n\tat a()\r\n",
       "0x5",
       {"BLOCKED", "t", "at a()"}},
      {"a later header of the same NID replaces the thread",
       "\"old\" nid=0x6\n java.lang.Thread.State: RUNNABLE\n\"new\" nid=0x6\n",
       "0x6",
       {"", "new", ""}},
      {"decimal NIDs kept as text", "\"t\" tid=1 nid=4711 waiting\n", "4711", {"", "t", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JstackParse p = parseJstackStream(c.dump);
    ASSERT_EQ(p.snap.count(c.nid), 1u);
    const ThreadSnapshot& s = p.snap.at(c.nid);
    EXPECT_EQ(s.State, c.want.State);
    EXPECT_EQ(s.Name, c.want.Name);
    EXPECT_EQ(s.StackTop, c.want.StackTop);
  }
  // The thread after the empty state label was still read.
  JstackParse p = parseJstackStream(
      "\"t\" nid=0x4\n   java.lang.Thread.State:\n\"u\" nid=0x5\n   java.lang.Thread.State: BLOCKED\n");
  // An empty state label leaves State empty and does not stop the reading of the next thread.
  ASSERT_EQ(p.snap.count("0x5"), 1u);
  EXPECT_EQ(p.snap.at("0x5").State, "BLOCKED");
}

// Empty text, a capture error message and a tool error each give no threads and no deadlocks.
TEST(ParseJstackStream, NotADump) {
  for (std::string text :
       {"", "ERR: 抓取结果为空或命令不存在。\n执行命令: x\n", "1: Unable to open socket file\n"}) {
    JstackParse p = parseJstackStream(text);
    EXPECT_TRUE(p.snap.empty()) << text;
    EXPECT_TRUE(p.deadlocks.empty()) << text;
  }
}

const char* kDeadlockBlock =
    "Found one Java-level deadlock:\n"
    "=============================\n"
    "\"a\":\n"
    "  waiting to lock monitor 0x1 (object 0x2, a java.lang.Object),\n"
    "  which is held by \"b\"\n";

TEST(ParseJstackStream, Deadlocks) {
  std::string block = kDeadlockBlock;
  // A finished report is stored without its final line feed, so `text` is the block minus its last
  // character.
  std::string text = block.substr(0, block.size() - 1);  // without the final line feed
  struct Case {
    std::string name, dump;
    std::vector<std::string> want;
  } cases[] = {
      {"block ended by a blank line",
       "\"x\" nid=0x1\n\n" + block + "\nFound 1 deadlock.\n",
       {text}},
      {"white space counts as blank", block + " \t \n", {text}},
      {"two blocks in dump order",
       block + "\n" + "  Found one Java-level deadlock:\nsecond\n\n",
       {text, "  Found one Java-level deadlock:\nsecond"}},
      {"block open at the end dropped", "\"x\" nid=0x1\n" + block, {}},
      {"blank lines before the end", block + "\n\n", {text}},
  };
  // The cases show these rules. A whitespace-only line counts as a blank line. A mark line with
  // leading spaces still opens a report and keeps its spaces. A report still open at the end of
  // input is dropped, and extra blank lines after it add nothing.
  for (const auto& c : cases) EXPECT_EQ(parseJstackStream(c.dump).deadlocks, c.want) << c.name;

  // The thread-name lines of the block also end the thread being read: the
  // NID before the block now holds a snapshot without a state.
  JstackParse p =
      parseJstackStream("\"x\" nid=0x1\n java.lang.Thread.State: BLOCKED\n\n" + block + "\n");
  // The block's "\"a\":" line is read as a thread header without nid=, so 0x1 takes the name "a"
  // and its state is cleared.
  ASSERT_EQ(p.snap.count("0x1"), 1u);
  EXPECT_EQ(p.snap.at("0x1").Name, "a");
  EXPECT_EQ(p.snap.at("0x1").State, "");
}

// The layouts of one report. JDK 11 and later: a blank line after each
// thread of the cycle, then the stack section. JDK 8 (hotspot's
// DeadlockCycle::print_on): the cycle's threads one after another, a blank
// line, the stack section. Without any blank line inside (the cycle and the
// stack section written one after the other), the text is what the rule
// "up to the first blank line" gave.
TEST(ParseJstackStream, DeadlockLayouts) {
  // The three layouts differ only in where blank lines fall. Each must give the whole report, from
  // the mark to the stack section's last frame.
  const std::string cycleA =
      "\"a\":\n  waiting to lock monitor 0x1 (object 0x2, a java.lang.Object),\n  which is held by \"b\"\n";
  const std::string cycleB =
      "\"b\":\n  waiting to lock monitor 0x3 (object 0x4, a java.lang.Object),\n  which is held by \"a\"\n";
  const std::string stacks =
      "Java stack information for the threads listed above:\n"
      "===================================================\n"
      "\"a\":\n\tat A.run(A.java:9)\n\t- waiting to lock <0x2> (a java.lang.Object)\n"
      "\"b\":\n\tat B.run(B.java:92)\n\t- waiting to lock <0x4> (a java.lang.Object)\n";
  const std::string head = "Found one Java-level deadlock:\n=============================\n";
  const std::string tail = "\nFound 1 deadlock.\n\n";
  // Removes the report's final line feed, which the parsed text does not keep.
  auto chomp = [](std::string s) { return s.substr(0, s.size() - 1); };
  struct Case {
    std::string name, report;
  } cases[] = {
      {"JDK 11+", head + cycleA + "\n" + cycleB + "\n" + stacks},
      {"JDK 8", head + cycleA + cycleB + "\n" + stacks},
      {"no blank line inside", head + cycleA + cycleB + stacks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A thread comes before each report and the summary comes after it, so the report has to be
    // cut out from the text around it.
    std::string dump = "\"x\" nid=0x9\n   java.lang.Thread.State: RUNNABLE\n\n" + c.report + tail;
    JstackParse p = parseJstackStream(dump);
    ASSERT_EQ(p.deadlocks.size(), 1u);
    EXPECT_EQ(p.deadlocks[0], chomp(c.report));
    // This frame is in the stack section's last thread, so finding it shows that the report was
    // not cut at an inner blank line.
    EXPECT_NE(p.deadlocks[0].find("at B.run(B.java:92)"), std::string::npos);
  }
  // The blank line that ends the report is followed by anything but the
  // report's own lines: a thread header, the next report.
  std::string two = head + cycleA + "\n" + cycleB + "\n\"next\" nid=0x5\n\n" + head + cycleB + "\n";
  // The first report continues past its inner blank line into cycleB. The "next" header ends it,
  // and the second report ends at its own trailing blank line.
  EXPECT_EQ(parseJstackStream(two).deadlocks,
            (std::vector<std::string>{chomp(head + cycleA + "\n" + cycleB), chomp(head + cycleB)}));
}

// The monitor a blocked thread waits for, and the thread that holds it, as
// the real dumps name them.
TEST(JstackReal, BlockedThreadsNameTheirLockAndItsHolder) {
  ThreeDumps blocked = readThreeDumps("blocked");
  ASSERT_TRUE(blocked.result.block);
  ASSERT_EQ(blocked.result.block->size(), 3u);
  for (const ThreadDetail& t : *blocked.result.block) {
    // WaitingOn keeps the lock's address and class text, while HeldLocks below keeps only the
    // "<...>" address.
    EXPECT_EQ(t.WaitingOn, "<0x000000069ec1acf0> (a java.lang.Object)") << t.Name;
    EXPECT_EQ(t.LockHolder, "gate-holder") << t.Name;
  }
  // In the first blocked dump the holder has NID 0x25.
  const ThreadSnapshot& holder = blocked.d[0].snap.at("0x25");
  EXPECT_EQ(holder.Name, "gate-holder");
  EXPECT_EQ(holder.HeldLocks, std::vector<std::string>{"<0x000000069ec1acf0>"});
  EXPECT_EQ(holder.WaitingOn, "");
  // A hot thread waits for no monitor.
  ThreeDumps hot = readThreeDumps("hot");
  ASSERT_TRUE(hot.result.hot);
  for (const ThreadDetail& t : *hot.result.hot) {
    EXPECT_EQ(t.WaitingOn, "") << t.Name;
    EXPECT_EQ(t.LockHolder, "") << t.Name;
  }
}

// The holder is found by matching the address part of WaitingOn against HeldLocks. A thread whose
// WaitsOn lists the same address has let go of that monitor and is not counted. Only BLOCKED
// threads make up the list, in NID order.
TEST(CalcJstackIntersection, LockHolders) {
  auto blockedOn = [](std::string name, std::string lock) {
    ThreadSnapshot s{"BLOCKED", std::move(name), "at w()"};
    s.WaitingOn = std::move(lock);
    return s;
  };
  ThreadSnapshot holder{"TIMED_WAITING", "holder", "at h()"};
  holder.HeldLocks = {"<0x10>"};
  // In Object.wait() a thread has let go of the monitor its outer frame
  // lists as locked.
  ThreadSnapshot waiter{"WAITING", "waiter", "at java.lang.Object.wait()"};
  waiter.WaitsOn = {"<0x20>"};
  waiter.HeldLocks = {"<0x20>"};
  SnapshotMap dump = {{"0x1", blockedOn("held", "<0x10> (a java.lang.Object)")},
                      {"0x2", blockedOn("released", "<0x20> (a java.lang.Object)")},
                      {"0x3", blockedOn("unnamed", "")},
                      {"0x4", holder},
                      {"0x5", waiter}};
  // Passing the same map three times makes every thread present and unchanged in all three dumps.
  JstackIntersection r = calcJstackIntersection(dump, dump, dump);
  ASSERT_TRUE(r.block);
  ASSERT_EQ(r.block->size(), 3u);
  EXPECT_EQ((*r.block)[0].LockHolder, "holder");
  EXPECT_EQ((*r.block)[0].WaitingOn, "<0x10> (a java.lang.Object)");
  // 0x2 waits on <0x20>, which the waiter lists in both HeldLocks and WaitsOn, so no holder is
  // named.
  EXPECT_EQ((*r.block)[1].LockHolder, "");
  // An empty WaitingOn has no address, so no holder is looked up.
  EXPECT_EQ((*r.block)[2].LockHolder, "");
  EXPECT_EQ((*r.block)[2].WaitingOn, "");
}

TEST(ParseJstackStream, LockLines) {
  JstackParse p = parseJstackStream(
      "\"w\" nid=0x1\n   java.lang.Thread.State: BLOCKED (on object monitor)\n"
      "\tat A.a(A.java:1)\n\t- waiting to re-lock in wait() <0x7> (a java.lang.Object)\n"
      "\tat A.b(A.java:2)\n\tat A.c(A.java:3)\n\tat A.d(A.java:4)\n\t- locked <0x8> (a X)\n"
      "\"v\" nid=0x2\n\t- waiting on <0x9> (a java.lang.Object)\n\t- locked <0x9> (a java.lang.Object)\n"
      "   Locked ownable synchronizers:\n\t- <0xa> (a java.util.concurrent.locks.ReentrantLock$NonfairSync)\n");
  const ThreadSnapshot& w = p.snap.at("0x1");
  EXPECT_EQ(w.WaitingOn, "<0x7> (a java.lang.Object)");
  // Lock lines are read past the third frame, even though StackTop stops there.
  EXPECT_EQ(w.HeldLocks, std::vector<std::string>{"<0x8>"});  // below the third frame too
  const ThreadSnapshot& v = p.snap.at("0x2");
  EXPECT_EQ(v.WaitsOn, std::vector<std::string>{"<0x9>"});
  // The "Locked ownable synchronizers" entry <0xa> does not go into HeldLocks. Only "- locked"
  // lines do.
  EXPECT_EQ(v.HeldLocks, std::vector<std::string>{"<0x9>"});
  // lockAddress returns the leading "<...>" part, and returns an empty string when there is none.
  EXPECT_EQ(lockAddress("<0x7> (a java.lang.Object)"), "<0x7>");
  EXPECT_EQ(lockAddress("no address"), "");
}

// A line longer than 10 MiB stops the parse. Threads finished before it are kept, and nothing
// after it is read.
TEST(ParseJstackStream, OverLongLineEndsTheParse) {
  std::string dump = "\"kept\" nid=0x1\n java.lang.Thread.State: RUNNABLE\n at a()\n" +
                     std::string(10 * 1024 * 1024 + 1, 'x') + "\n\"lost\" nid=0x2\n";
  JstackParse p = parseJstackStream(dump);
  ASSERT_EQ(p.snap.size(), 1u);
  EXPECT_EQ(p.snap.at("0x1").StackTop, "at a()");
  // A line of exactly 10 MiB is read on.
  std::string fits =
      "\"kept\" nid=0x1\n" + std::string(10 * 1024 * 1024, 'x') + "\n\"next\" nid=0x2\n";
  // The limit is exclusive at exactly 10 MiB: a line of that length passes and the next header is
  // read.
  EXPECT_EQ(parseJstackStream(fits).snap.size(), 2u);
}

// A dump read line by line as it arrives, in pieces of any size, gives what
// the whole text gives; without threads, the same deadlocks.
TEST(JstackReader, PiecesGiveWhatTheWholeTextGives) {
  std::string block = kDeadlockBlock;
  // One character more than kMaxDumpLine is the shortest line that limit.take rejects.
  const std::string overLong(kMaxDumpLine + 1, 'x');
  struct Case {
    std::string name, dump;
  } cases[] = {
      {"real dump with a deadlock", jvmFixture("deadlock/jstack_1.txt")},
      {"real dump of a busy JVM", jvmFixture("netio/jstack_1.txt")},
      {"two threads", kTwoThreads},
      {"CR line ends, no final line feed",
       "\"t\" nid=0x5\r\n   java.lang.Thread.State: BLOCKED\r\n\tat a()\r"},
      {"two blocks", block + "\n" + "  Found one Java-level deadlock:\nsecond\n\n"},
      {"over-long line ends the reading",
       "\"kept\" nid=0x1\n" + block + "\n" + overLong + "\n\"lost\" nid=0x2\n" + block + "\n"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    const JstackParse whole = parseJstackStream(c.dump);
    // Piece sizes of 1 and 13 split lines and CR LF pairs at many points. A size of dump.size() +
    // 1 feeds the whole text in one piece.
    for (size_t size : {size_t{1}, size_t{13}, size_t{65536}, c.dump.size() + 1}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(size));
      // Passing false makes a reader collect deadlocks only. The test checks this by expecting its
      // snapshot map to be empty.
      JstackReader withThreads, deadlocksOnly(false);
      LineLimit limit(kMaxDumpLine);
      LineSplitter lines;
      auto onLine = [&](std::string_view line, bool) {
        // Once the over-long line is refused, the readers must see none of the lines after it, or
        // the "lost" thread and the second block would appear.
        if (!limit.take(line)) return;
        withThreads.feedLine(line);
        deadlocksOnly.feedLine(line);
      };
      for (size_t at = 0; at < c.dump.size(); at += size)
        lines.feed(std::string_view(c.dump).substr(at, size), onLine);
      // finish passes on a last line that has no line feed, such as the CR-ended case.
      lines.finish(onLine);
      JstackParse got = withThreads.finish();
      EXPECT_EQ(got.deadlocks, whole.deadlocks);
      ASSERT_EQ(got.snap.size(), whole.snap.size());
      for (const auto& [nid, s] : whole.snap) {
        ASSERT_EQ(got.snap.count(nid), 1u) << nid;
        const ThreadSnapshot& g = got.snap.at(nid);
        EXPECT_EQ(g.Name, s.Name);
        EXPECT_EQ(g.State, s.State);
        EXPECT_EQ(g.StackTop, s.StackTop);
        EXPECT_EQ(g.CpuMs, s.CpuMs);
      }
      JstackParse onlyDeadlocks = deadlocksOnly.finish();
      EXPECT_EQ(onlyDeadlocks.deadlocks, whole.deadlocks);
      EXPECT_TRUE(onlyDeadlocks.snap.empty());
    }
  }
  EXPECT_EQ(parseJstackStream(jvmFixture("deadlock/jstack_1.txt")).deadlocks.size(), 1u);
  // cases[5] holds two blocks, but only the one before the over-long line is counted.
  EXPECT_EQ(parseJstackStream(cases[5].dump).deadlocks.size(), 1u)
      << "the block after the long line is not read";
}

// ---- intersection ------------------------------------------------------------

ThreadSnapshot snap(std::string state, std::string name, std::string stack) {
  return {std::move(state), std::move(name), std::move(stack)};
}

// A thread is hot only when it is RUNNABLE in all three maps with the same non-empty frames. With
// no CPU figures, its top frame must also not be native. It is blocked when it is BLOCKED in all
// three, whatever its frames. A missing NID in any map excludes the thread, and the details come
// from the first map.
TEST(CalcJstackIntersection, Rules) {
  SnapshotMap t0 = {
      {"0x1", snap("RUNNABLE", "hot", "at a()\nat b()")},
      {"0x2", snap("RUNNABLE", "changed", "at a()\nat b()\nat c()")},
      {"0x3", snap("RUNNABLE", "frameless", "")},
      {"0x4", snap("BLOCKED", "blocked-t0", "at x()")},
      {"0x5", snap("BLOCKED", "gone-at-t7", "at y()")},
      {"0x6", snap("RUNNABLE", "then-blocked", "at z()")},
      {"0x7", snap("BLOCKED", "no-stack", "")},
  };
  SnapshotMap t7 = {
      {"0x1", snap("RUNNABLE", "renamed", "at a()\nat b()")},
      {"0x2", snap("RUNNABLE", "changed", "at a()\nat b()\nat c()")},
      {"0x3", snap("RUNNABLE", "frameless", "")},
      {"0x4", snap("BLOCKED", "blocked-t7", "at other()")},
      {"0x6", snap("BLOCKED", "then-blocked", "at z()")},
      {"0x7", snap("BLOCKED", "no-stack", "")},
  };
  SnapshotMap t15 = t7;
  t15["0x2"].StackTop = "at a()\nat b()\nat d()";
  t15["0x5"] = snap("BLOCKED", "gone-at-t7", "at y()");

  JstackIntersection r = calcJstackIntersection(t0, t7, t15);
  ASSERT_TRUE(r.hot);
  ASSERT_EQ(r.hot->size(), 1u);
  EXPECT_EQ((*r.hot)[0].NID, "0x1");
  // The name in t7 differs, and the first map's name is reported.
  EXPECT_EQ((*r.hot)[0].Name, "hot");
  EXPECT_EQ((*r.hot)[0].State, "RUNNABLE");
  EXPECT_EQ((*r.hot)[0].StackTop, "at a()\nat b()");
  ASSERT_TRUE(r.block);
  ASSERT_EQ(r.block->size(), 2u);
  // 0x4's frames change between dumps and it still counts as blocked. 0x7 has no frames at all,
  // and the list is in NID order.
  EXPECT_EQ((*r.block)[0].NID, "0x4");
  EXPECT_EQ((*r.block)[0].Name, "blocked-t0");
  EXPECT_EQ((*r.block)[0].State, "BLOCKED");
  EXPECT_EQ((*r.block)[0].StackTop, "at x()");
  EXPECT_EQ((*r.block)[1].NID, "0x7");
}

TEST(CalcJstackIntersection, EmptyMapsGiveAbsentLists) {
  SnapshotMap some = {{"0x1", snap("BLOCKED", "b", "")}};
  // Empty maps, and a thread missing from the third map, both give absent lists rather than empty
  // ones.
  for (auto [a, b, c] : {std::tuple{SnapshotMap{}, SnapshotMap{}, SnapshotMap{}},
                         std::tuple{some, some, SnapshotMap{}}}) {
    JstackIntersection r = calcJstackIntersection(a, b, c);
    EXPECT_FALSE(r.hot.has_value());
    EXPECT_FALSE(r.block.has_value());
  }
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

TEST(JstackIntersection, ReferenceHandlerWaitIsNeverHot) {
  const std::string refWait =
      "at java.lang.ref.Reference.waitForReferencePendingList(java.base@17.0.15/Native Method)\n"
      "at java.lang.ref.Reference.processPendingReferences(java.base@17.0.15/Reference.java:253)";
  const std::string spin = "at Busy.loop(Busy.java:7)";
  SnapshotMap dump = {{"0x2", {"RUNNABLE", "Reference Handler", refWait}},
                      {"0x9", {"RUNNABLE", "busy", spin}}};
  // Both threads are RUNNABLE with unchanged frames in all three dumps, yet the Reference
  // Handler's waiting frames keep it off the hot list.
  JstackIntersection r = calcJstackIntersection(dump, dump, dump);
  ASSERT_TRUE(r.hot);
  ASSERT_EQ(r.hot->size(), 1u);
  EXPECT_EQ((*r.hot)[0].Name, "busy");
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

TEST(JstackReal, CpuAndAgeFromTheHeader) {
  JstackParse p = parseJstackStream(jvmFixture("netio/jstack_1.txt"));
  const struct {
    const char* nid;
    const char* name;
    double cpuMs, elapsedSec;
  } cases[] = {
      {"0x20", "order-matcher", 1974.38, 9.12},
      {"0x1d", "io-selector", 0.88, 9.23},
      {"0x1e", "http-acceptor", 3.27, 9.17},
      {"0x4", "main", 128.68, 9.84},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(p.snap.count(c.nid), 1u) << c.nid;
    const ThreadSnapshot& t = p.snap.at(c.nid);
    EXPECT_EQ(t.Name, c.name);
    // cpu= is read as milliseconds into CpuMs and elapsed= as seconds into ElapsedSec, compared
    // exactly as parsed.
    EXPECT_EQ(t.CpuMs, c.cpuMs) << c.name;
    EXPECT_EQ(t.ElapsedSec, c.elapsedSec) << c.name;
  }
  // Without the cpu= and elapsed= words, both figures are absent while the frames stay the same.
  JstackParse old = parseJstackStream(withoutCpuFigures(jvmFixture("netio/jstack_1.txt")));
  ASSERT_EQ(old.snap.count("0x20"), 1u);
  EXPECT_FALSE(old.snap.at("0x20").CpuMs.has_value());
  EXPECT_FALSE(old.snap.at("0x20").ElapsedSec.has_value());
  EXPECT_EQ(old.snap.at("0x20").StackTop, p.snap.at("0x20").StackTop);
}

// The same dumps with JDK 8 headers (no CPU figures): the threads waiting in
// a native method are left out by their top frame.
TEST(JstackReal, WithoutCpuFiguresNativeWaitsAreNotHot) {
  SnapshotMap d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = parseJstackStream(
               withoutCpuFigures(jvmFixture("netio/jstack_" + std::to_string(i + 1) + ".txt")))
               .snap;
  // Without CPU figures, only the thread whose top frame is Java code stays hot. The native I/O
  // waits are dropped.
  EXPECT_EQ(namesOf(calcJstackIntersection(d[0], d[1], d[2]).hot), Names{"order-matcher"});
}

// A RUNNABLE thread named "t" with both header figures set.
ThreadSnapshot timed(std::string stack, double cpuMs, double elapsedSec) {
  ThreadSnapshot s{"RUNNABLE", "t", std::move(stack)};
  s.CpuMs = cpuMs;
  s.ElapsedSec = elapsedSec;
  return s;
}

// With figures present, a thread is hot when its CPU time grew by at least 5 % of the growth in
// its age between the first and last dump. For example, 501 ms over 10 s is 5.01 %. An age that
// shrank means a different thread and disqualifies it. Without figures, the native-frame rule
// decides instead.
TEST(CalcJstackIntersection, CpuShareBetweenFirstAndLastDump) {
  const std::string java = "at Busy.loop(Busy.java:7)";
  const std::string native = "at sun.nio.ch.EPoll.wait(java.base@17.0.15/Native Method)";
  const struct {
    const char* name;
    ThreadSnapshot first, last;
    bool hot;
  } cases[] = {
      // 5 % of one core over 10 s is 500 ms.
      {"just above", timed(java, 100, 10), timed(java, 601, 20), true},
      {"just below", timed(java, 100, 10), timed(java, 599, 20), false},
      {"idle I/O wait: 3 ms over 13 s", timed(native, 1, 9), timed(native, 4, 22), false},
      {"spinner at 17 % of a core", timed(java, 1974.38, 9.12), timed(java, 4201.07, 22.02), true},
      {"busy native frame counts by CPU", timed(native, 0, 10), timed(native, 9000, 20), true},
      {"age did not grow: another thread", timed(java, 100, 20), timed(java, 5000, 3), false},
      {"no figures, Java frame", {"RUNNABLE", "t", java}, {"RUNNABLE", "t", java}, true},
      {"no figures, native frame", {"RUNNABLE", "t", native}, {"RUNNABLE", "t", native}, false},
      {"JDK 8 native frame",
       {"RUNNABLE", "t", "at java.net.PlainSocketImpl.socketAccept(Native Method)"},
       {"RUNNABLE", "t", "at java.net.PlainSocketImpl.socketAccept(Native Method)"},
       false},
  };
  for (const auto& c : cases) {
    SnapshotMap t0 = {{"0x1", c.first}};
    SnapshotMap t15 = {{"0x1", c.last}};
    // The middle map is a copy of the first, so only first and last differ and the CPU change is
    // measured between them.
    JstackIntersection r = calcJstackIntersection(t0, t0, t15);
    EXPECT_EQ(sizeOf(r.hot), c.hot ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace pelorin
