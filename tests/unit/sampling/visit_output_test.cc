// The readers of a pod visit's output: sections cut at the marker lines,
// and one "jcmd PID -f" output (real JDK 17 output, captured in
// tests/fixtures/sampling/jcmd_f/) cut into flags, thread dump and histogram.
#include "sampling/visit_output.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "analysis/jstack.h"
#include "stand_in_cluster.h"
#include "support/kit.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

struct Section {
  std::string name, args, text;
};

std::vector<Section> sectionsOf(const std::string& marker, const std::string& output,
                                size_t pieceSize) {
  std::vector<Section> out;
  VisitSections s(
      marker,
      [&](std::string_view n, std::string_view a) {
        out.push_back({std::string(n), std::string(a), ""});
      },
      [&](std::string_view l) {
        if (out.empty()) out.push_back({"", "", ""});
        out.back().text += std::string(l) + "\n";
      });
  for (size_t at = 0; at < output.size(); at += pieceSize)
    s.feed(std::string_view(output).substr(at, pieceSize));
  s.finish();
  return out;
}

TEST(VisitSections, CutsAtTheMarkerLinesOnly) {
  const std::string m = "@@pelorin:0123456789abcdef";
  // As the shell prints it: a line break before every marker line.
  const std::string output = "\n" + m + " io\nline 1\n\nline 3\n\n" + m + " pid 431\n\n" + m +
                             " jcmd\n431:\n\"@@pelorin:ffffffffffffffff end\" a thread\n" + m +
                             "x not a marker\nno line feed at the end\n" + m + " end\n";
  for (size_t piece : {size_t{1}, size_t{7}, output.size()}) {
    SCOPED_TRACE(piece);
    std::vector<Section> got = sectionsOf(m, output, piece);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "io");
    // A blank line inside a section stays; the one before the marker goes.
    EXPECT_EQ(got[0].text, "line 1\n\nline 3\n");
    EXPECT_EQ(got[1].name, "pid");
    EXPECT_EQ(got[1].args, "431");
    EXPECT_EQ(got[1].text, "");
    // Another nonce, or the marker without its blank, is the section's text.
    EXPECT_EQ(got[2].name, "jcmd");
    EXPECT_EQ(got[2].text, "431:\n\"@@pelorin:ffffffffffffffff end\" a thread\n" + m +
                               "x not a marker\nno line feed at the end\n");
    EXPECT_EQ(got[3].name, "end");
  }
}

struct Parts {
  std::string header, flags, dump, histogram;
};

Parts splitJcmd(const std::string& text) {
  Parts p;
  JcmdSplitter split([&](JcmdPart part, std::string_view line) {
    std::string& to = part == JcmdPart::Header  ? p.header
                      : part == JcmdPart::Flags ? p.flags
                      : part == JcmdPart::Dump  ? p.dump
                                                : p.histogram;
    to += std::string(line) + "\n";
  });
  std::string_view lines = text;
  if (endsWith(lines, "\n")) lines.remove_suffix(1);
  for (std::string_view line : splitOn(lines, "\n")) split.feedLine(line);
  split.finish();
  return p;
}

std::set<std::string> threadNames(const std::string& dump) {
  std::set<std::string> names;
  for (const auto& [nid, t] : parseJstackStream(dump).snap) names.insert(t.Name);
  return names;
}

std::string jcmdFixture(const std::string& name) {
  return readFile(fixturePath("sampling/jcmd_f/" + name));
}

TEST(JcmdSplitter, CutsRealJcmdOutputIntoItsCommandsOutputs) {
  // The same idle JVM, asked through jstack, jmap -histo and jcmd VM.flags.
  const std::string jstack = jcmdFixture("jstack.txt");
  const std::string vmflags = jcmdFixture("vmflags.txt");  // "PID:" and the flags line
  const std::string flagsLine = vmflags.substr(vmflags.find('\n') + 1);
  const struct {
    const char* file;
    bool flags, histogram;
  } cases[] = {
      {"flags_dump_histo.txt", true, true},
      {"dump_histo.txt", false, true},
      {"dump.txt", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = jcmdFixture(c.file);
    Parts p = splitJcmd(text);
    EXPECT_EQ(p.header, vmflags.substr(0, vmflags.find('\n') + 1));
    EXPECT_EQ(p.flags, c.flags ? flagsLine : "");
    // The dump reads as jstack's does: the same threads, the same first and
    // last lines' shapes.
    EXPECT_EQ(threadNames(p.dump), threadNames(jstack));
    EXPECT_GT(threadNames(p.dump).size(), 5u);
    EXPECT_TRUE(startsWith(splitOn(p.dump, "\n")[1], "Full thread dump")) << p.dump.substr(0, 80);
    EXPECT_TRUE(endsWith(p.dump, "JNI global refs: 4, weak refs: 0\n\n") ||
                (!c.histogram && endsWith(p.dump, "JNI global refs: 4, weak refs: 0\n")));
    if (c.histogram) {
      EXPECT_TRUE(startsWith(p.histogram, " num     #instances")) << p.histogram.substr(0, 80);
      EXPECT_TRUE(startsWith(splitOn(p.histogram, "\n").rbegin()[1], "Total"));
    } else {
      EXPECT_EQ(p.histogram, "");
    }
  }
}

TEST(JcmdSplitter, TheDeadlockReportStaysWithTheDumpTheNoticeWithTheHeader) {
  // A real dump that ends with its deadlock report, as jcmd prints it after
  // its notice and before the histogram.
  const std::string dump = readFile(fixturePath("jvm/deadlock/jstack_1.txt"));
  const std::string histo =
      " num     #instances         #bytes  class name (module)\n   1:  1  16  X\nTotal  1  16\n";
  Parts p = splitJcmd("Picked up JAVA_TOOL_OPTIONS: -Dx=1\n1:\n" + dump + histo);
  EXPECT_EQ(p.header, "Picked up JAVA_TOOL_OPTIONS: -Dx=1\n1:\n");
  EXPECT_EQ(p.flags, "");
  EXPECT_EQ(p.dump, dump);
  EXPECT_EQ(parseJstackStream(p.dump).deadlocks, parseJstackStream(dump).deadlocks);
  EXPECT_FALSE(parseJstackStream(p.dump).deadlocks.empty());
  EXPECT_EQ(p.histogram, histo);
}

TEST(JcmdSplitter, ARefusedAttachIsAllFlagsText) {
  Parts p = splitJcmd(jcmdFixture("no_such_jvm.txt"));
  EXPECT_EQ(p.header, "999999:\n");
  EXPECT_TRUE(startsWith(p.flags, "java.io.IOException: No such process")) << p.flags;
  EXPECT_EQ(p.dump, "");
  EXPECT_EQ(p.histogram, "");
}

TEST(JcmdSplitter, AFailedCommandAfterTheDumpStartsTheHistogramPart) {
  Parts p = splitJcmd(
      "7:\n2026-12-17 11:25:45\nFull thread dump X:\n\n\"main\" #1 prio=5 tid=0x1 nid=0x2 runnable\n\n"
      "JNI global refs: 4, weak refs: 0\n\njava.lang.IllegalArgumentException: Unknown option\n");
  EXPECT_EQ(p.flags, "");
  EXPECT_TRUE(endsWith(p.dump, "JNI global refs: 4, weak refs: 0\n\n"));
  EXPECT_EQ(p.histogram, "java.lang.IllegalArgumentException: Unknown option\n");
  // A time stamp that no dump follows stays with the flags.
  Parts q = splitJcmd("7:\n2026-12-17 11:25:45\nnot a dump\n");
  EXPECT_EQ(q.flags, "2026-12-17 11:25:45\nnot a dump\n");
  EXPECT_EQ(q.dump, "");
}

}  // namespace
}  // namespace pelorin
