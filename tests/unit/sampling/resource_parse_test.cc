/*
 * Tests the parsers that turn sampled command output into numbers: kubectl top rows for nodes and
 * pods, and a dash-separated in-container output. That output's sections hold the TCP socket
 * tables, the network device table, cgroup block IO rows, a disk usage percentage and an optional
 * cpu.stat. splitIOSections cuts the output at lines that are a lone dash, a parser reads each
 * part, and parseIOSample joins the results. An empty or unreadable section gives zeros, while too
 * few separators give no sample at all. Cases come from inline strings and from captured JVM files
 * read by jvmFixture.
 */
#include "sampling/resource_parse.h"

#include <gtest/gtest.h>

#include "stand_in_cluster.h"
#include "unit/analysis/jvm_fixture.h"
#include "util/numbers.h"
#include "util/text.h"

namespace pelorin {
namespace {

// The warning line has four words and yields no row, while node-b's <unknown> columns still yield
// a row of zeros. Tabs separate node-d's columns as spaces do, and its trailing \r does not spoil
// the last column.
TEST(ParseTopNodes, Lines) {
  auto rows = parseTopNodes(
      "node-a   250m   12%   2048Mi   30%\n"
      "node-b   <unknown>   <unknown>   <unknown>   <unknown>\n"
      "W1216 warning: short line\n"
      "node-c 1 5%% 1Mi 7\n"
      "node-d\t10m\t99.5%\t1Gi\t100%\r\n");
  // The four rows are node-a, node-b, node-c and node-d in input order; only the warning line is
  // dropped.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Name, "node-a");
  EXPECT_EQ(rows[0].CpuPct, 12);
  EXPECT_EQ(rows[0].MemPct, 30);
  EXPECT_EQ(rows[1].Name, "node-b");
  EXPECT_EQ(rows[1].CpuPct, 0);
  EXPECT_EQ(rows[1].MemPct, 0);
  // For node-c, "5%%" loses one % and leaves "5%", which is no number and so gives 0, while "7"
  // without any % is read as 7.
  EXPECT_EQ(rows[2].CpuPct, 0) << "only one trailing % is dropped";
  EXPECT_EQ(rows[2].MemPct, 7);
  // CpuPct keeps a fraction: "99.5%" gives 99.5, not 99.
  EXPECT_EQ(rows[3].CpuPct, 99.5);
  EXPECT_EQ(rows[3].MemPct, 100);
  // Empty output gives no rows rather than one empty row.
  EXPECT_TRUE(parseTopNodes("").empty());
}

TEST(ParseTopNodes, OverlongLineEndsTheReading) {
  // A line of 70 * 1024 = 71680 bytes sits between two good rows: node-a before it is kept, and
  // node-b after it is never read.
  std::string out =
      "node-a 1m 1% 1Mi 2%\n" + std::string(70 * 1024, 'x') + "\nnode-b 1m 3% 1Mi 4%\n";
  auto rows = parseTopNodes(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "node-a");
}

TEST(ParseTopPods, Lines) {
  // "bad line" has too few words and yields no row; the other four lines each give one row.
  auto rows = parseTopPods(
      "shop    orders-7f9   15m   512Mi\n"
      "kube-system  coredns-1  3m  12Mi\n"
      "bad line\n"
      "ns  p  1500mm  2Gi\n"
      "ns  q  2  0.5Mi\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Namespace, "shop");
  EXPECT_EQ(rows[0].Name, "orders-7f9");
  EXPECT_EQ(rows[0].CpuMilli, 15);
  EXPECT_EQ(rows[0].MemMiB, 512);
  EXPECT_EQ(rows[1].Namespace, "kube-system");
  // "1500mm" loses one m and leaves "1500m", which is no number, so CpuMilli is 0. "2Gi" does not
  // end in Mi, so MemMiB is 0 instead of a converted figure.
  EXPECT_EQ(rows[2].CpuMilli, 0) << "only one trailing m is dropped";
  EXPECT_EQ(rows[2].MemMiB, 0) << "Gi is no MiB figure";
  // A CPU figure with no m suffix ("2") is still read, and a fractional "0.5Mi" keeps its
  // fraction.
  EXPECT_EQ(rows[3].CpuMilli, 2);
  EXPECT_EQ(rows[3].MemMiB, 0.5);
}

TEST(SplitIOSections, SeparatorLines) {
  // Each case gives the whole output, whether a split is expected, and the text each section
  // should hold.
  struct Case {
    const char* what;
    std::string out;
    bool ok;
    const char *tcp, *dev, *blkio, *df;
    // cpuStat defaults to empty so the four-section cases can leave it out.
    const char* cpuStat = "";
  };
  const Case cases[] = {
      {"all four", "T\n-\nD\n-\nB\n-\n42\n", true, "T\n", "D\n", "B\n", "42\n"},
      {"all five", "T\n-\nD\n-\nB\n-\n42\n-\nnr_periods 3\n", true, "T\n", "D\n", "B\n", "42\n",
       "nr_periods 3\n"},
      {"no cpu.stat file", "T\n-\nD\n-\nB\n-\n42\n-\n", true, "T\n", "D\n", "B\n", "42\n", ""},
      {"empty df and cpu.stat", "T\n-\nD\n-\nB\n-\n-\nnr_periods 3\n", true, "T\n", "D\n", "B\n",
       "", "nr_periods 3\n"},
      {"empty cgroup section", "T\n-\nD\n-\n-\n42\n", true, "T\n", "D\n", "", "42\n"},
      {"empty first section", "-\nD\n-\nB\n-\n42\n", true, "", "D\n", "B\n", "42\n"},
      {"all empty", "-\n-\n-\n", true, "", "", "", ""},
      {"no df line", "T\n-\nD\n-\nB\n-", true, "T\n", "D\n", "B\n", ""},
      {"carriage returns", "T\r\n-\r\nD\r\n-\r\nB\r\n-\r\n42\r\n", true, "T\r\n", "D\r\n", "B\r\n",
       "42\r\n"},
      {"dash inside a line is no separator", "a - b\n-\nD\n-\nB\n-\n1\n", true, "a - b\n", "D\n",
       "B\n", "1\n"},
      {"two separators", "T\n-\nD\n-\n42\n", false, "", "", "", ""},
      {"empty output", "", false, "", "", "", ""},
      {"error text", "error: unable to upgrade connection: container not found\n", false, "", "",
       "", ""},
  };
  for (const Case& c : cases) {
    auto s = splitIOSections(c.out);
    ASSERT_EQ(s.has_value(), c.ok) << c.what;
    // When no split is expected, has_value has already been checked and the fields are not
    // compared.
    if (!s) continue;
    EXPECT_EQ(s->tcp, c.tcp) << c.what;
    EXPECT_EQ(s->dev, c.dev) << c.what;
    EXPECT_EQ(s->blkio, c.blkio) << c.what;
    EXPECT_EQ(s->df, c.df) << c.what;
    EXPECT_EQ(s->cpuStat, c.cpuStat) << c.what;
  }
}

TEST(ParseTcpStates, CountsEstablishedAndCloseWait) {
  // The header row is skipped. Rows are counted by the st column: the three 01 rows give
  // established 3 and the 08 row gives closeWait 1. The 0A row counts in neither. The last row's
  // "1" is not "01", so it is not counted either.
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
      "   0: 0100007F:1F90 0100007F:A101 01 00000000:00000000 00:00000000 00000000 0\n"
      "   1: 0100007F:1F90 0100007F:A102 01 00000000:00000000 00:00000000 00000000 0\n"
      "   2: 0100007F:1F90 0100007F:A103 01 00000000:00000000 00:00000000 00000000 0\n"
      "   3: 0100007F:1F90 0100007F:A104 08 00000000:00000000 00:00000000 00000000 0\n"
      "   4: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0\n"
      "   5: 0100007F:1F90 0100007F:A105 1 short\n";
  TcpCounts c = parseTcpStates(table);
  EXPECT_EQ(c.established, 3);
  EXPECT_EQ(c.closeWait, 1);
  // An empty table gives zero counts, not an error.
  EXPECT_EQ(parseTcpStates("").established, 0);
}

// A JDK 17 JVM without -Djava.net.preferIPv4Stack: all its sockets are
// IPv6 sockets (IPv4-mapped addresses), listed in /proc/net/tcp6 only. The
// TCP section holds both tables, one after the other, as `cat` prints them.
TEST(ParseTcpStates, RealJvmSocketsInBothTables) {
  const std::string tcp = jvmFixture("netio/tcp.txt");
  const std::string tcp6 = jvmFixture("netio/tcp6.txt");
  // The IPv4 file holds only its header, so alone it gives 0 and 0. Appending it before the IPv6
  // table leaves the IPv6 counts unchanged, even though the second header then sits mid-section.
  const struct {
    const char* name;
    std::string section;
    int64_t established, closeWait;
  } cases[] = {
      {"IPv4 table alone (header only)", tcp, 0, 0},
      {"IPv6 table alone", tcp6, 20, 60},
      {"both tables, as sampled", tcp + tcp6, 20, 60},
  };
  for (const auto& c : cases) {
    TcpCounts got = parseTcpStates(c.section);
    EXPECT_EQ(got.established, c.established) << c.name;
    EXPECT_EQ(got.closeWait, c.closeWait) << c.name;
  }
  // The first section holds both tables and the second holds the device table. The blkio section
  // is empty, and df reports 12. net.in is eth0's first column after the colon, here 1.
  auto sample = parseIOSample(tcp + tcp6 + "-\n  eth0: 1 2 3 4 5 6 7 8 9 10\n-\n-\n12\n");
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->tcp.established, 20);
  EXPECT_EQ(sample->tcp.closeWait, 60);
  EXPECT_EQ(sample->net.in, 1);
}

TEST(ParseNetDev, SumsEthAndEnInterfacesOnly) {
  // lo is not summed. eth0 and ens3 are: in = 216373478 + 100 and out = 184186 + 50. The received
  // bytes are the first column after the colon and the sent bytes the ninth. The short eth1 row
  // adds nothing.
  std::string dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:   96522     660    0    0    0     0          0         0    96522     660    0    "
      "0    0     0       0          0\n"
      "  eth0: 216373478    4429    0    0    0     0          0         0   184186    2314    0   "
      " "
      "0    0     0       0          0\n"
      "  ens3: 100    1    0    0    0     0          0         0   50    1    0    0    0     0  "
      "     0          0\n"
      "  eth1: short line\n";
  ByteCounters n = parseNetDev(dev);
  EXPECT_EQ(n.in, 216373478.0 + 100);
  EXPECT_EQ(n.out, 184186.0 + 50);
  // This machine's own table: the received and sent bytes of its eth and en
  // rows, read here by the column after the interface's colon.
  const std::string text = testing::readFile("/proc/net/dev");
  ByteCounters want;
  // contains matches anywhere in the name, so any interface whose name holds "en" is summed here,
  // the same as with parseNetDev.
  for (std::string_view line : splitOn(text, "\n")) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    if (!contains(name, "eth") && !contains(name, "en")) continue;
    std::vector<std::string_view> columns = splitWords(line.substr(colon + 1));
    // Nine columns are required so that columns[8], the sent bytes, exists.
    ASSERT_GE(columns.size(), 9u) << line;
    want.in += numberOr0(columns[0]);
    want.out += numberOr0(columns[8]);
  }
  ByteCounters real = parseNetDev(text);
  EXPECT_EQ(real.in, want.in);
  EXPECT_EQ(real.out, want.out);
}

TEST(ParseBlkio, CgroupV1AndV2) {
  struct Case {
    const char* what;
    const char* text;
    double read, write;
  };
  const Case cases[] = {
      {"v1 rows of two devices",
       "8:0 Read 300\n8:0 Write 700\n8:0 Sync 1000\n8:0 Async 0\n8:0 Discard 0\n8:0 Total 1000\n"
       "8:16 Read 200\n8:16 Write 0\nTotal 1200\n",
       500, 700},
      {"v2 row", "8:0 rbytes=300 wbytes=700 rios=1 wios=2 dbytes=0 dios=0\n", 300, 700},
      {"v2 rows of two devices",
       "8:0 rbytes=300 wbytes=700 rios=1 wios=2 dbytes=0 dios=0\n"
       "253:1 rbytes=5 wbytes=6 rios=1 wios=1 dbytes=0 dios=0\n",
       305, 706},
      {"v2 row without wbytes", "8:0 rbytes=300 rios=1\n", 300, 0},
      {"non-number", "8:0 Read lots\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    ByteCounters b = parseBlkio(c.text);
    EXPECT_EQ(b.in, c.read) << c.what;
    EXPECT_EQ(b.out, c.write) << c.what;
  }
}

TEST(ParseDiskUsagePct, Section) {
  // Surrounding spaces are trimmed; an empty section or a df error message gives 0.
  EXPECT_EQ(parseDiskUsagePct("42\n"), 42);
  EXPECT_EQ(parseDiskUsagePct("  7 \n"), 7);
  EXPECT_EQ(parseDiskUsagePct(""), 0);
  EXPECT_EQ(parseDiskUsagePct("df: /: No such file\n"), 0);
}

TEST(ParseIOSample, EmptySectionKeepsTheRestOfTheSample) {
  // The header is shorter than a real one, but rows are still read by their fourth word, so "01"
  // and "08" give one established socket and one in CLOSE_WAIT. The empty blkio section between
  // two dashes gives disk 0 without losing the other figures.
  std::string out =
      "  sl  local_address rem_address   st\n   0: A B 01 x\n   1: A B 08 x\n-\n"
      "  eth0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n-\n-\n55\n";
  auto s = parseIOSample(out);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->tcp.established, 1);
  EXPECT_EQ(s->tcp.closeWait, 1);
  EXPECT_EQ(s->net.in, 1000);
  EXPECT_EQ(s->net.out, 2000);
  EXPECT_EQ(s->disk.in, 0);
  EXPECT_EQ(s->disk.out, 0);
  EXPECT_EQ(s->diskUsagePct, 55);
  // This output has only one separator, so no sample is made, even though each part alone could be
  // parsed.
  EXPECT_FALSE(parseIOSample("  eth0: 1 2 3 4 5 6 7 8 9 10\n-\n42\n").has_value());
}

// cpu.stat as captured from cgroup v1 cpu directories holding a JVM under a
// 300m quota (nanoseconds), and the cgroup v2 layout as the kernel documents
// it (microseconds; v2 could not be captured on the machine the fixtures come
// from).
TEST(ParseCpuStat, BothFormatsAndUnknownText) {
  // v2 throttled_usec is divided by 1000 to get milliseconds, so 244000 gives 244 and 1500 gives
  // 1.5. The v1 files give throttled_time in nanoseconds. A result needs all three fields, each a
  // whole non-negative number. A missing field, a garbled, negative or fractional value, a value
  // cut off after its key, or text that is no cpu.stat all give nullopt.
  const struct {
    const char* what;
    std::string section;
    bool known;
    int64_t periods, throttled;
    double throttledMs;
  } cases[] = {
      {"v1 spinning JVM", jvmFixture("cpustat/v1_spin_2.txt"), true, 103, 51, 657.628653},
      {"v1 idle JVM", jvmFixture("cpustat/v1_idle_1.txt"), true, 70, 1, 15.550566},
      {"v2 with the cpu controller",
       "usage_usec 1234567\nuser_usec 1000000\nsystem_usec 234567\nnr_periods 51\n"
       "nr_throttled 24\nthrottled_usec 244000\nnr_bursts 0\nburst_usec 0\n",
       true, 51, 24, 244},
      {"v2 with carriage returns", "nr_periods 5\r\nnr_throttled 1\r\nthrottled_usec 1500\r\n",
       true, 5, 1, 1.5},
      {"v1 never run under its quota", "nr_periods 0\nnr_throttled 0\nthrottled_time 0\n", true, 0,
       0, 0},
      {"no readable file", "", false, 0, 0, 0},
      {"v2 root or no cpu controller", jvmFixture("cpustat/v2_unified_root.txt"), false, 0, 0, 0},
      {"v2 controller list is no cpu.stat", jvmFixture("cpustat/v2_unified_controllers.txt"), false,
       0, 0, 0},
      {"throttled time missing", "nr_periods 51\nnr_throttled 24\n", false, 0, 0, 0},
      {"periods missing", "nr_throttled 24\nthrottled_time 5\n", false, 0, 0, 0},
      {"throttled count missing", "nr_periods 51\nthrottled_usec 5\n", false, 0, 0, 0},
      {"garbled count", "nr_periods 5x\nnr_throttled 1\nthrottled_usec 9\n", false, 0, 0, 0},
      {"negative count", "nr_periods 5\nnr_throttled -1\nthrottled_usec 9\n", false, 0, 0, 0},
      {"fractional time", "nr_periods 5\nnr_throttled 1\nthrottled_time 1.5\n", false, 0, 0, 0},
      {"error text", "cat: /sys/fs/cgroup/cpu.stat: Permission denied\n", false, 0, 0, 0},
      {"value cut off", "nr_periods 5\nnr_throttled 1\nthrottled_usec\n", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<CpuStatCounters> got = parseCpuStat(c.section);
    ASSERT_EQ(got.has_value(), c.known) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->periods, c.periods) << c.what;
    EXPECT_EQ(got->throttled, c.throttled) << c.what;
    // throttledMs comes from a division, so it is compared with EXPECT_DOUBLE_EQ rather than exact
    // equality.
    EXPECT_DOUBLE_EQ(got->throttledMs, c.throttledMs) << c.what;
  }
}

TEST(ParseIOSample, CpuStatSectionIsKnownOnlyWhenReadable) {
  // head opens with a lone dash, so its TCP section is empty. It then holds the device, empty
  // blkio and df sections, and ends before any cpu.stat separator.
  const std::string head = "-\n  eth0: 1 2 3 4 5 6 7 8 9 10\n-\n-\n12\n";
  auto withStat = parseIOSample(head + "-\n" + jvmFixture("cpustat/v1_spin_1.txt"));
  ASSERT_TRUE(withStat.has_value());
  ASSERT_TRUE(withStat->cpuStat.has_value());
  EXPECT_EQ(withStat->cpuStat->periods, 52);
  EXPECT_EQ(withStat->cpuStat->throttled, 27);
  EXPECT_EQ(withStat->diskUsagePct, 12);

  // With no fifth section, or with an empty one after a trailing dash, cpuStat stays unset, while
  // df and the net figures are still read.
  for (const std::string& out : {head, head + "-\n"}) {
    auto without = parseIOSample(out);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->cpuStat.has_value());
    EXPECT_EQ(without->diskUsagePct, 12);
    EXPECT_EQ(without->net.in, 1);
  }
}

}  // namespace
}  // namespace pelorin
