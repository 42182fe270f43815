// The perf-data reader and the jstat columns computed from it: on files laid
// out byte by byte here (both byte orders, damaged files, missing counters),
// and against the real jstat on JVMs this test starts.
#include "sampling/perf_data.h"
#include "sampling/perf_gc.h"
#include "sampling/pod_visit.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "exec/runner.h"
#include "support/kit.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::TempDir;

// ---- A perf-data file, laid out as a JVM lays it out ----------------------

struct Entry {
  // The counter's name; entry() writes it with a trailing NUL and pads it.
  std::string name;
  // An int64_t becomes a long counter of type 'J'. A string becomes a byte vector of type 'B', and
  // its vector length counts the NUL.
  std::variant<int64_t, std::string> value;
};

// Builds perf-data bytes in memory so the reader can be fed exact layouts. Tests damage a layout
// by patching the returned string at known offsets.
class PerfFile {
 public:
  // little sets the byte order of every multi-byte field and is also written as the byte-order
  // flag at offset 4 (1 for little-endian, 0 for big-endian).
  explicit PerfFile(bool little = true) : little_(little) {}

  // The 32-byte prologue holds magic (0-3), byte order (4), major (5), minor (6), accessible (7),
  // used (8), overflow (12), time stamp (16), entry offset (24) and entry count (28), and the
  // entries follow at 32; the tests below patch bytes[28] because of this layout.
  std::string bytes(const std::vector<Entry>& entries, int major = 2,
                    bool accessible = true) const {
    std::string body;
    for (const Entry& e : entries) body += entry(e);
    std::string out = "\xca\xfe\xc0\xc0";
    out.push_back(little_ ? 1 : 0);
    out.push_back(static_cast<char>(major));
    out.push_back(0);  // minor
    out.push_back(accessible ? 1 : 0);
    // used covers the prologue and all entries, so it always equals the size of the returned
    // string.
    out += int32(static_cast<int32_t>(32 + body.size()));  // used
    out += int32(0);                                       // overflow
    out += int64(0);                                       // mod time stamp
    out += int32(32);                                      // entry offset
    out += int32(static_cast<int32_t>(entries.size()));
    return out + body;
  }

 private:
  // Each entry starts with a 20-byte header: length, name offset and vector length as int32, then
  // type, flags, units and variability as single bytes, then the data offset as int32.
  std::string entry(const Entry& e) const {
    std::string name = e.name + '\0';
    while ((20 + name.size()) % 8) name.push_back('\0');
    std::string data;
    char type = 'J';
    int32_t vector = 0;
    if (const int64_t* v = std::get_if<int64_t>(&e.value)) {
      data = int64(*v);
    } else {
      type = 'B';
      data = std::get<std::string>(e.value) + '\0';
      vector = static_cast<int32_t>(data.size());
      while (data.size() % 8) data.push_back('\0');
    }
    // Entry length is header plus padded name plus data; for the frequency counter that is 20+28+8
    // = 56.
    std::string out = int32(static_cast<int32_t>(20 + name.size() + data.size()));
    out += int32(20);      // name offset
    out += int32(vector);  // vector length
    out.push_back(type);
    out.push_back(0);                                      // flags
    out.push_back(2);                                      // units
    out.push_back(3);                                      // variability
    out += int32(static_cast<int32_t>(20 + name.size()));  // data offset
    return out + name + data;
  }
  std::string int32(int32_t v) const { return ordered(static_cast<uint32_t>(v), 4); }
  std::string int64(int64_t v) const { return ordered(static_cast<uint64_t>(v), 8); }
  // Writes the n low bytes of v, with the least significant byte first for little-endian and last
  // for big-endian; int32(32) gives hex 20 00 00 00 or 00 00 00 20.
  std::string ordered(uint64_t v, int n) const {
    std::string out(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
      out[static_cast<size_t>(little_ ? i : n - 1 - i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  }
  bool little_;
};

/// The counters of a Serial-collected JVM (figures of a real one), with
/// `drop` left out.
std::vector<Entry> serialCounters(const std::string& drop = "") {
  // collector.0 feeds YGC/YGCT and collector.1 feeds FGC/FGCT, as the expected jstat lines show.
  // There is no collector.2, so CGC and CGCT always print "-".
  std::vector<Entry> all = {
      {"sun.gc.generation.0.space.0.capacity", int64_t{105840640}},
      {"sun.gc.generation.0.space.0.used", int64_t{2116813}},
      {"sun.gc.generation.0.space.1.capacity", int64_t{13172736}},
      {"sun.gc.generation.0.space.1.used", int64_t{0}},
      {"sun.gc.generation.0.space.2.capacity", int64_t{13172736}},
      {"sun.gc.generation.0.space.2.used", int64_t{0}},
      {"sun.gc.generation.1.space.0.capacity", int64_t{264241152}},
      {"sun.gc.generation.1.space.0.used", int64_t{1503129}},
      {"sun.gc.metaspace.capacity", int64_t{327680}},
      {"sun.gc.metaspace.used", int64_t{117248}},
      {"sun.gc.compressedclassspace.capacity", int64_t{131072}},
      {"sun.gc.compressedclassspace.used", int64_t{3379}},
      {"sun.gc.collector.0.invocations", int64_t{3}},
      {"sun.gc.collector.0.time", int64_t{12345678}},
      {"sun.gc.collector.1.invocations", int64_t{1}},
      {"sun.gc.collector.1.time", int64_t{3838705}},
      {"sun.gc.collector.0.name", std::string("Serial young")},
      {"sun.os.hrt.frequency", int64_t{1000000000}},
  };
  std::vector<Entry> out;
  for (Entry& e : all)
    if (e.name != drop) out.push_back(std::move(e));
  return out;
}

// Both byte orders must read back the same values. integer() gives nullopt both for a text counter
// and for a name that is absent.
TEST(PerfData, ReadsCountersInEitherByteOrder) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    std::optional<PerfData> d = parsePerfData(PerfFile(little).bytes(serialCounters()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->majorVersion, 2);
    EXPECT_TRUE(d->accessible);
    EXPECT_EQ(d->integer("sun.gc.generation.1.space.0.capacity"), 264241152);
    EXPECT_EQ(d->integer("sun.gc.collector.1.time"), 3838705);
    EXPECT_EQ(d->text("sun.gc.collector.0.name"), "Serial young");
    EXPECT_EQ(d->integer("sun.gc.collector.0.name"), std::nullopt);
    EXPECT_EQ(d->integer("sun.gc.collector.2.time"), std::nullopt);
  }
}

TEST(PerfData, AnEntryNotFilledInYetEndsTheReading) {
  // The JVM has counted one more entry (and the bytes for it) but not
  // written it yet: the entries before it stand.
  std::string bytes = PerfFile().bytes(serialCounters());
  // Offset 28 is the low byte of the entry count in little-endian, so adding 1 claims one more
  // entry. The 32 zero bytes stand for that entry before the JVM has filled it in, and its length
  // reads as zero.
  bytes[28] = static_cast<char>(bytes[28] + 1);
  bytes += std::string(32, '\0');
  std::optional<PerfData> d = parsePerfData(bytes);
  ASSERT_TRUE(d);
  // Only the eighteen real counters count; the zero entry adds none.
  EXPECT_EQ(d->counters.size(), serialCounters().size());
  EXPECT_EQ(d->integer("sun.os.hrt.frequency"), 1000000000);
}

TEST(PerfData, RefusesWhatIsNoWholePerfDataFile) {
  const std::string good = PerfFile().bytes(serialCounters());
  std::string badMagic = good;
  badMagic[0] = 'x';
  std::string badCount = good;
  // 100 entries cannot fit in the bytes that follow the prologue.
  badCount[28] = 100;  // more entries than the file holds
  std::string badName = good;
  // Offset 36 is the first entry's name offset. That entry (a 36-character name, padded to 44) is
  // 20+44+8 = 72 bytes long, so 120 points past its end.
  badName[32 + 4] = 120;  // first entry's name beyond its end
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"prologue cut short", good.substr(0, 20)},
      {"wrong magic", badMagic},
      {"version 1", PerfFile().bytes(serialCounters(), 1)},
      {"entries cut off", good.substr(0, good.size() - 12)},
      {"more entries than bytes", badCount},
      {"name outside its entry", badName},
  };
  // Every case must give nullopt rather than a partial result; this includes major version 1 with
  // an otherwise valid layout, and a file 12 bytes short whose last entry lacks its data.
  for (const auto& c : cases) EXPECT_FALSE(parsePerfData(c.bytes)) << c.what;
}

// Decoded text is expected to hold exactly these seven bytes: the magic, byte order 1, major 2 and
// minor 0.
TEST(PerfData, DecodesBase64AndOdText) {
  const std::string bytes = std::string("\xca\xfe\xc0\xc0\x01\x02\x00", 7);
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"base64", "yv7AwAECAA==\n", bytes},
      {"base64 over lines", "yv7A\nwAEC\nAA==\n", bytes},
      {"od -An -v -tx1", " ca fe c0 c0 01 02\n 00\n", bytes},
      {"neither", "cat: /tmp/hsperfdata_app/1: No such file or directory\n", std::nullopt},
      {"nothing", " \n", std::nullopt},
  };
  // Base64 may be split across lines and od prints hex pairs; any other text, including whitespace
  // only, gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(decodeFileText(c.text), c.want) << c.what;
}

// Capacities and usages are counter bytes divided by 1024. For example, S0C is 13172736/1024 =
// 12864.0 and EU is 2116813/1024 = 2067.2. Times are ticks divided by sun.os.hrt.frequency: YGCT
// 12345678/1e9 = 0.012, FGCT 0.004, and GCT 0.016 from their sum.
TEST(PerfGc, PrintsJstatsColumnsFromTheCounters) {
  std::optional<PerfData> d = parsePerfData(PerfFile().bytes(serialCounters()));
  ASSERT_TRUE(d);
  // Laid out as jstat lays out its columns; a collector the JVM does not
  // have (no collector.2 here) prints "-", and counts as 0 in GCT.
  EXPECT_EQ(jstatGcText(*d),
            "    S0C         S1C         S0U         S1U          EC           EU           OC  "
            "         OU          MC         MU       CCSC      CCSU     YGC     YGCT     FGC    "
            "FGCT     CGC    CGCT       GCT   \n"
            "    12864.0     12864.0         0.0         0.0     103360.0       2067.2     258048.0"
            "       1467.9      320.0      114.5     128.0       3.3      3     0.012     1     "
            "0.004     -         -     0.016\n");
  // Shares are used over capacity in percent. E is 2116813/105840640 = 2.00, M is 117248/327680 =
  // 35.78, and CCS is 3379/131072 = 2.58.
  EXPECT_EQ(jstatGcutilText(*d),
            "  S0     S1     E      O      M     CCS    YGC     YGCT     FGC    FGCT     CGC    "
            "CGCT       GCT   \n"
            "  0.00   0.00   2.00   0.57  35.78   2.58      3     0.012     1     0.004     -     "
            "    -     0.016\n");
}

TEST(PerfGc, AColumnWithoutItsCountersPrintsADash) {
  const struct {
    const char* drop;
    const char* column;
  } cases[] = {
      {"sun.gc.metaspace.used", "M"},
      {"sun.gc.generation.1.space.0.capacity", "O"},
      {"sun.gc.collector.1.invocations", "FGC"},
  };
  // Drops one counter per case and checks every column of the gcutil line.
  for (const auto& c : cases) {
    std::optional<PerfData> d = parsePerfData(PerfFile().bytes(serialCounters(c.drop)));
    ASSERT_TRUE(d);
    const std::string text = jstatGcutilText(*d);
    std::vector<std::string_view> lines = splitOn(text, "\n");
    std::vector<std::string_view> names = splitWords(lines[0]);
    std::vector<std::string_view> values = splitWords(lines[1]);
    ASSERT_EQ(names.size(), values.size());
    for (size_t i = 0; i < names.size(); ++i) {
      // A dash is expected exactly on the column that lost its counter, plus CGC and CGCT; every
      // other column must print a number.
      const bool dash = names[i] == c.column || names[i] == "CGC" || names[i] == "CGCT";
      EXPECT_EQ(values[i] == "-", dash) << c.drop << ": " << names[i];
    }
  }
}

TEST(PerfGc, ASpaceOfNoCapacityHasNoShare) {
  // Metaspace right after start-up, before a collection sized it: 0 of 0,
  // which jstat prints as "-" (the capacity column itself is 0.0).
  std::vector<Entry> counters = serialCounters();
  // Sets both capacity and used of metaspace to zero, so the share would be 0/0.
  for (Entry& e : counters)
    if (startsWith(e.name, "sun.gc.metaspace.")) e.value = int64_t{0};
  std::optional<PerfData> d = parsePerfData(PerfFile().bytes(counters));
  ASSERT_TRUE(d);
  const std::string util = jstatGcutilText(*d);
  EXPECT_TRUE(startsWith(splitOn(util, "\n")[1], "  0.00   0.00   2.00   0.57      -   2.58"))
      << util;
  const std::string gc = jstatGcText(*d);
  // MC and MU print 0.0 and CCSC 128.0 side by side, so a zero capacity still prints as a figure
  // in the gc table.
  EXPECT_NE(gc.find("      0.0        0.0     128.0"), std::string::npos) << gc;
}

/// `bytes` as `od -An -v -tx1` prints them.
std::string odText(const std::string& bytes) {
  // Builds the text od would print for the bytes, as a reader on the far side of a command would
  // receive it.
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // buf holds " xx" plus the terminating NUL, hence 4 bytes.
    std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    // Sixteen bytes go on each line; the final newline is always appended, even after a full line.
    if (i % 16 == 15) out += "\n";
  }
  return out + "\n";
}

TEST(GcTextFromPerfData, SourceLineThenJstatsTwoTablesAndAStartingJvm) {
  const std::string path = "/tmp/hsperfdata_app/7";
  std::optional<PerfData> d = parsePerfData(PerfFile().bytes(serialCounters()));
  ASSERT_TRUE(d);
  // The expected text is the source line naming the path, then the gcutil table, "\n-\n", then the
  // gc table.
  const std::string want = "# 数据来源: JVM 性能数据文件 " + path + "\n" + jstatGcutilText(*d) +
                           "\n-\n" + jstatGcText(*d);
  // gcTextFromPerfData is given od text, not raw bytes, so the path from decoding through parsing
  // to printing is covered.
  EXPECT_EQ(gcTextFromPerfData(odText(PerfFile().bytes(serialCounters())), path), want);
  // Not marked accessible yet, its GC counters there: they count.
  EXPECT_EQ(gcTextFromPerfData(odText(PerfFile().bytes(serialCounters(), 2, false)), path), want);
  // Still starting, without its clock's frequency yet: counts and spaces,
  // no times.
  std::optional<std::string> starting = gcTextFromPerfData(
      odText(PerfFile().bytes(serialCounters("sun.os.hrt.frequency"), 2, false)), path);
  ASSERT_TRUE(starting);
  // Without the clock frequency YGCT, FGCT and GCT print "-", while counts and shares still print.
  EXPECT_NE(starting->find(
                "\n  0.00   0.00   2.00   0.57  35.78   2.58      3         -     1         -     -"
                "         -         -\n"),
            std::string::npos)
      << *starting;
  // Not accessible and without them: nothing to read yet.
  EXPECT_EQ(gcTextFromPerfData(odText(PerfFile().bytes(
                                   serialCounters("sun.gc.collector.0.invocations"), 2, false)),
                               path),
            std::nullopt);
  // A cat error is neither base64 nor od output, so no text comes back.
  EXPECT_EQ(gcTextFromPerfData("cat: /tmp/hsperfdata_app/7: Permission denied\n", path),
            std::nullopt);
}

// ---- Against the real jstat ------------------------------------------------

/// A JVM started by the test, idle after start-up, with its perf-data file.
class IdleJvm {
 public:
  // The heap is capped at 64m and Workload runs in its "idle" mode, so counters move little once
  // the JVM is up.
  IdleJvm(const std::string& classes, const std::string& gcOption, const std::string& log)
      : proc_({"java", gcOption, "-Xmx64m", "-cp", classes, "Workload", "idle"}, log) {}

  std::string perfPath() const {
    // If getpwuid finds no entry for the effective user, "root" is used as the directory suffix.
    const passwd* user = ::getpwuid(::geteuid());
    return "/tmp/hsperfdata_" + std::string(user ? user->pw_name : "root") + "/" +
           std::to_string(proc_.pid());
  }
  pid_t pid() const { return proc_.pid(); }

 private:
  testing::BackgroundProcess proc_;
};

std::string jstat(const std::string& option, pid_t pid) {
  // Allows jstat 30 seconds and uses only its output; the exit status is not checked.
  return runProcess({"jstat", option, std::to_string(pid)}, 30).output;
}

/// Our text and jstat's, read from a JVM whose counters did not move while
/// jstat ran (the perf data read before and after it gave the same text);
/// nullopt when they kept moving.
std::optional<std::pair<std::string, std::string>> sameMoment(
    const IdleJvm& jvm, const std::string& option, std::string (*ours)(const PerfData&)) {
  // Makes up to five tries 500 ms apart, at most about 2.5 seconds of waiting.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::optional<PerfData> before = parsePerfData(testing::readFile(jvm.perfPath()));
    std::string theirs = jstat(option, jvm.pid());
    std::optional<PerfData> after = parsePerfData(testing::readFile(jvm.perfPath()));
    // Equal texts before and after jstat bracket its read, so jstat saw counters that give the
    // same text as ours; the later read is returned.
    if (before && after && ours(*before) == ours(*after)) return std::pair{ours(*after), theirs};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return std::nullopt;
}

TEST(PerfGcAgainstJstat, SameLinesAsJstatOnLiveJvms) {
  // The test needs java, javac and jstat.
  PELORIN_NEED(testing::missingTools({"java", "javac", "jstat"}));
  TempDir dir;
  const std::string classes = dir / "classes";
  // Compiles the demo Workload into the temporary classes directory, allowing 120 seconds.
  ASSERT_EQ(runProcess({"javac", "-d", classes,
                        std::string(PELORIN_SOURCE_DIR) + "/demo/workload/Workload.java"},
                       120)
                .exitStatus,
            0);
  const std::vector<std::string> collectors = {"-XX:+UseSerialGC", "-XX:+UseParallelGC",
                                               "-XX:+UseG1GC"};
  std::vector<std::unique_ptr<IdleJvm>> jvms;
  for (const std::string& gc : collectors)
    jvms.push_back(std::make_unique<IdleJvm>(classes, gc, dir / ("jvm" + gc.substr(8) + ".log")));
  for (size_t i = 0; i < jvms.size(); ++i) {
    SCOPED_TRACE(collectors[i]);
    // Up once its perf data is complete and jstat reads it.
    bool up = false;
    // Polls up to 100 times, 200 ms apart (about 20 seconds per JVM). A JVM counts as up when its
    // file parses, is marked accessible, and jstat's -gc output has the YGC header.
    for (int t = 0; t < 100 && !up; ++t) {
      std::optional<PerfData> d = parsePerfData(testing::readFile(jvms[i]->perfPath()));
      up = d && d->accessible && contains(jstat("-gc", jvms[i]->pid()), "YGC");
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(up) << jvms[i]->perfPath();
    // Pairs each jstat option with our function that prints the same table.
    for (auto [option, ours] : {std::pair{"-gc", &jstatGcText}, {"-gcutil", &jstatGcutilText}}) {
      auto both = sameMoment(*jvms[i], option, ours);
      ASSERT_TRUE(both) << option << ": the counters kept moving";
      // Our text must match jstat's character for character, spacing included.
      EXPECT_EQ(both->first, both->second) << option;
    }
  }
}

}  // namespace
}  // namespace pelorin
