/*
 * Tests parseVmFlags and vmFlagsLine on captured jcmd VM.flags listings. The first line that
 * starts with -XX: is taken, its byte sizes become megabytes, and the heap dump switch is read as
 * on or off. Output from failed or empty tool runs must give no result.
 */
#include "jvmconfig/vm_flags.h"

#include <gtest/gtest.h>

#include "unit/analysis/jvm_fixture.h"

namespace pelorin {
namespace {

// Bytes per MiB, used to turn the byte figures in the listings into the megabytes parseVmFlags
// reports.
constexpr double kMiB = 1024.0 * 1024.0;

TEST(ParseVmFlags, RealListings) {
  // Figures as listed in tests/fixtures/jvm/README.md for each capture.
  const struct {
    const char* file;
    double initialHeapBytes, maxHeapBytes, metaspaceBytes, maxMetaspaceBytes;
    bool heapDump;
  } cases[] = {
      {"vmflags/g1_xmx512m.txt", 396361728, 536870912, 0, 0, false},
      {"vmflags/xmx_bytes.txt", 396361728, 536870912, 0, 0, false},
      {"vmflags/serial.txt", 67108864, 67108864, 0, 0, false},
      {"vmflags/ram_percentage.txt", 16777216, 805306368, 0, 0, false},
      {"vmflags/metaspace_heapdump.txt", 67108864, 67108864, 67108864, 134217728, true},
  };
  for (const auto& c : cases) {
    auto flags = parseVmFlags(jvmFixture(c.file));
    ASSERT_TRUE(flags) << c.file;
    EXPECT_DOUBLE_EQ(flags->initialHeapMB, c.initialHeapBytes / kMiB) << c.file;
    EXPECT_DOUBLE_EQ(flags->maxHeapMB, c.maxHeapBytes / kMiB) << c.file;
    EXPECT_DOUBLE_EQ(flags->metaspaceSizeMB, c.metaspaceBytes / kMiB) << c.file;
    EXPECT_DOUBLE_EQ(flags->maxMetaspaceSizeMB, c.maxMetaspaceBytes / kMiB) << c.file;
    EXPECT_EQ(flags->heapDumpOnOOM, c.heapDump) << c.file;
  }
}

// 805306368 / 1048576 = 768 for the maximum heap, and 16777216 / 1048576 = 16 for the initial one.
TEST(ParseVmFlags, PercentageHeapIs768MiB) {
  auto flags = parseVmFlags(jvmFixture("vmflags/ram_percentage.txt"));
  ASSERT_TRUE(flags);
  EXPECT_DOUBLE_EQ(flags->maxHeapMB, 768);
  EXPECT_DOUBLE_EQ(flags->initialHeapMB, 16);
}

TEST(ParseVmFlags, NoticesAndOddWordsAroundTheFlagsLine) {
  std::string listing = jvmFixture("vmflags/metaspace_heapdump.txt");
  // A notice line before the listing, and a line that has the sizes but does
  // not start with -XX: (it must not count).
  std::string noisy = "Picked up JAVA_TOOL_OPTIONS: -XX:MaxHeapSize=1\n" + listing;
  auto flags = parseVmFlags(noisy);
  ASSERT_TRUE(flags);
  // 64 comes from the listing; the MaxHeapSize=1 in the notice line is ignored.
  EXPECT_DOUBLE_EQ(flags->maxHeapMB, 64);
  EXPECT_DOUBLE_EQ(flags->maxMetaspaceSizeMB, 128);
  EXPECT_TRUE(flags->heapDumpOnOOM);

  // The switch turned off, a non-numeric value, and the unlimited metaspace.
  auto off = parseVmFlags(
      "7:\n-XX:-HeapDumpOnOutOfMemoryError -XX:InitialHeapSize=abc -XX:MaxHeapSize=268435456 "
      "-XX:MaxMetaspaceSize=18446744073709547520 \n");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->heapDumpOnOOM);
  EXPECT_DOUBLE_EQ(off->initialHeapMB, 0);
  // 268435456 / 1048576 = 256.
  EXPECT_DOUBLE_EQ(off->maxHeapMB, 256);
  EXPECT_DOUBLE_EQ(off->maxMetaspaceSizeMB, 0);
}

// The notice line is skipped even though it contains -XX:, because it does not start with it.
// Blanks and the \r around the flags line are trimmed, and input with no flags line gives an empty
// view.
TEST(VmFlagsLine, TheFirstFlagsLineTrimmed) {
  std::string listing = jvmFixture("vmflags/serial.txt");
  std::string_view line = vmFlagsLine(listing);
  EXPECT_EQ(line.substr(0, 22), "-XX:CICompilerCount=2 ");
  EXPECT_EQ(line.substr(line.size() - 16), "-XX:+UseSerialGC");  // trailing space gone
  EXPECT_EQ(vmFlagsLine("Picked up JAVA_TOOL_OPTIONS: -XX:+UseG1GC\n1:\n  -XX:MaxHeapSize=1 \r\n"),
            "-XX:MaxHeapSize=1");
  EXPECT_EQ(vmFlagsLine("1:\n"), "");
  EXPECT_EQ(vmFlagsLine(""), "");
}

// An empty MaxHeapSize gives no result even with a readable InitialHeapSize, unlike the unreadable
// InitialHeapSize above, which still gives a record.
TEST(ParseVmFlags, FailedToolRunsGiveNothing) {
  const char* outputs[] = {
      "",
      "sh: 1: jcmd: not found\n",
      "1:\ncom.sun.tools.attach.AttachNotSupportedException: Unable to open socket file\n",
      "ERR: 抓取结果为空或命令不存在。\n",
      "1:\n-XX:InitialHeapSize=16777216 -XX:MaxHeapSize= \n",
  };
  for (const char* out : outputs) EXPECT_FALSE(parseVmFlags(out)) << out;
}

}  // namespace
}  // namespace pelorin
