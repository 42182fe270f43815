/*
 * Checks how the maximum heap is worked out, and how options written in the pod spec merge with
 * the flags of the running JVM. writtenOf parses the options as extraction does.
 * applyRamPercentageHeap then derives -Xmx from a container limit when only MaxRAM options are
 * written, and mergeRunningFlags lays the JVM's parsed flags over that result. ValueOrigins
 * records which fields took a derived or JVM value, and RunningValues keeps every figure the JVM
 * gave.
 */
#include "jvmconfig/heap_sizing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "jvmconfig/jvm_options.h"
#include "unit/analysis/jvm_fixture.h"
#include "util/text.h"

namespace pelorin {
namespace {

// Bytes in a MiB, used to turn the JVM's byte counts into the MiB figures the config holds.
constexpr double kMiB = 1024.0 * 1024.0;

using Origins = std::map<std::string, std::string>;

/// Pod spec options read as extraction reads them (the text must hold options).
JVMConfig writtenOf(const char* options) {
  // A parse failure is reported, yet an empty config is still returned so the table goes on.
  std::optional<JVMConfig> c = parseJVMOptions(options);
  EXPECT_TRUE(c) << options;
  JVMConfig out = c.value_or(JVMConfig{});
  out.ContainerName = "app";
  out.Source = "command";
  out.Raw = options;
  return out;
}

JvmFlags flagsOf(const char* file) {
  std::optional<JvmFlags> f = parseVmFlags(jvmFixture(file));
  EXPECT_TRUE(f) << file;
  return f.value_or(JvmFlags{});
}

// Each line of the fixture: the options a JDK 17 was started with, "|", and
// its -XX:+PrintFlagsFinal line for MaxHeapSize.
TEST(ErgonomicMaxHeapMB, MatchesTheJvmForEachMeasuredMemorySize) {
  std::string text = jvmFixture("vmflags/ergonomic_max_heap.txt");
  int lines = 0;
  for (std::string_view line : splitOn(text, "\n")) {
    if (trimSpace(line).empty()) continue;
    ++lines;
    size_t bar = line.find('|');
    ASSERT_NE(bar, std::string_view::npos) << line;
    std::string options(line.substr(0, bar));
    std::vector<std::string_view> words = splitWords(line.substr(bar + 1));
    ASSERT_GE(words.size(), 4u) << line;
    // In a PrintFlagsFinal line such as "size_t MaxHeapSize = 805306368 {product} {ergonomic}",
    // words[3] is the byte count.
    double bytes = std::stod(std::string(words[3]));
    JVMConfig written = writtenOf(options.c_str());
    // Each line must give MaxRAM, and the limit passed is 0, so MaxRAM alone sets the size.
    ASSERT_GT(written.MaxRAMMB, 0) << options;
    EXPECT_DOUBLE_EQ(ergonomicMaxHeapMB(0, written.MaxRAMPercentage, written.MaxRAMMB),
                     bytes / kMiB)
        << options;
  }
  // At least eight measured lines are required, so a missing or empty fixture cannot pass.
  EXPECT_GE(lines, 8);
}

// The heap is the percentage (25 by default) of MaxRAM when it is given, else of the limit, else
// unknown (0). A limit over 128 GiB counts as 128 GiB, so 256 GiB at 25 % gives 32 GiB. A 1e9-byte
// limit is 953.67 MiB; half of that is 476.84, and the next 2 MiB step is 478.
TEST(ErgonomicMaxHeapMB, ContainerLimitStandsInForMaxRam) {
  const struct {
    const char* what;
    double limitMB, percentage, maxRamMB, want;
  } cases[] = {
      // As the 1 GiB JVM of ram_percentage.txt sized itself: 805306368 bytes.
      {"1Gi limit, 75 %", 1024, 75, 0, 805306368 / kMiB},
      {"1Gi limit, default 25 %", 1024, 0, 0, 256},
      {"MaxRAM wins over the limit", 4096, 75, 1024, 768},
      {"no limit and no MaxRAM: unknown", 0, 75, 0, 0},
      {"limit above the 128 GiB default MaxRAM", 256 * 1024, 0, 0, 32 * 1024},
      {"a decimal 1G limit (953.67 MiB), 50 %: rounded up to 2 MiB", 1e9 / kMiB, 50, 0, 478},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ergonomicMaxHeapMB(c.limitMB, c.percentage, c.maxRamMB), c.want) << c.what;
}

// A heap is derived only when no -Xmx is written and a MaxRAMPercentage or MaxRAM option is
// present. For example, -XX:MaxRAM=1g at the default 25 % gives 256 whatever the limit, while the
// dump switch alone derives nothing. MaxMemoryMB adds MaxMetaspaceSize, so 768 + 128 gives 896,
// and xmx_mb takes the origin max_ram.
TEST(ApplyRamPercentageHeap, OnlyWithoutXmx) {
  const struct {
    const char* options;
    double limitMB;
    double wantXmx, wantMaxMemory;
    Origins wantOrigins;
  } cases[] = {
      {"-XX:MaxRAMPercentage=75", 1024, 768, 768, {{"xmx_mb", "max_ram"}}},
      {"-XX:MaxRAMPercentage=75 -XX:MaxMetaspaceSize=128m",
       1024,
       768,
       896,
       {{"xmx_mb", "max_ram"}}},
      {"-XX:MaxRAM=1g", 4096, 256, 256, {{"xmx_mb", "max_ram"}}},
      {"-Xmx512m -XX:MaxRAMPercentage=75", 1024, 512, 512, {}},
      {"-XX:MaxRAMPercentage=75", 0, 0, 0, {}},  // no limit: nothing to derive from
      {"-XX:+HeapDumpOnOutOfMemoryError", 1024, 0, 0, {}},
  };
  for (const auto& c : cases) {
    JVMConfig cfg = writtenOf(c.options);
    applyRamPercentageHeap(cfg, c.limitMB);
    EXPECT_DOUBLE_EQ(cfg.XmxMB, c.wantXmx) << c.options;
    EXPECT_DOUBLE_EQ(cfg.MaxMemoryMB, c.wantMaxMemory) << c.options;
    EXPECT_EQ(cfg.ValueOrigins, c.wantOrigins) << c.options;
  }
}

// The JVM's values fill whatever was not written, and they replace a written -Xmx that the JVM
// does not run with: 511 stays against 512, but 500 and 3900 give way. A value that agrees adds no
// origin, and the JVM's initial heap is used only when no -Xmx was written. A metaspace limit the
// JVM lists no value for stays as written, and MaxMemoryMB is heap plus metaspace limit, as in 64
// + 128 = 192.
TEST(MergeRunningFlags, WrittenOptionsCompletedByTheJvm) {
  struct Want {
    double xms, xmx, meta, maxMeta, maxMemory;
    bool heapDump;
    Origins origins;
  };
  const struct {
    const char* what;
    const char* options;  // nullptr: the pod spec showed no options
    double limitMB;
    const char* flagsFile;
    Want want;
  } cases[] = {
      {"options hidden in a start script",
       nullptr,
       0,
       "vmflags/g1_xmx512m.txt",
       {378, 512, 0, 0, 512, false, {{"xms_mb", "jvm"}, {"xmx_mb", "jvm"}}}},
      {"pod spec and JVM agree on -Xmx: the initial heap stays unread",
       "-Xmx512m",
       0,
       "vmflags/g1_xmx512m.txt",
       {0, 512, 0, 0, 512, false, {}}},
      {"percentage heap: the JVM's figure replaces the derived one",
       "-XX:MaxRAMPercentage=75",
       1024,
       "vmflags/ram_percentage.txt",
       {16, 768, 0, 0, 768, false, {{"xms_mb", "jvm"}, {"xmx_mb", "jvm"}}}},
      {"percentage heap, container limit unknown",
       "-XX:MaxRAMPercentage=75",
       0,
       "vmflags/ram_percentage.txt",
       {16, 768, 0, 0, 768, false, {{"xms_mb", "jvm"}, {"xmx_mb", "jvm"}}}},
      {"only the dump switch written",
       "-XX:+HeapDumpOnOutOfMemoryError -XX:HeapDumpPath=/d",
       0,
       "vmflags/metaspace_heapdump.txt",
       {64,
        64,
        64,
        128,
        192,
        true,
        {{"xms_mb", "jvm"},
         {"xmx_mb", "jvm"},
         {"metaspace_size_mb", "jvm"},
         {"max_metaspace_size_mb", "jvm"}}}},
      {"metaspace and dump switch only in the JVM",
       "-Xms64m -Xmx64m",
       0,
       "vmflags/metaspace_heapdump.txt",
       {64,
        64,
        64,
        128,
        192,
        true,
        {{"metaspace_size_mb", "jvm"},
         {"max_metaspace_size_mb", "jvm"},
         {"heap_dump_on_oom", "jvm"}}}},
      {"a written -Xmx the JVM does not run with gives way",
       "-Xmx3900m",
       0,
       "vmflags/serial.txt",
       {0, 64, 0, 0, 64, false, {{"xmx_mb", "jvm"}}}},
      {"a written -Xmx within the JVM's alignment stays as written",
       "-Xmx511m",
       0,
       "vmflags/g1_xmx512m.txt",
       {0, 511, 0, 0, 511, false, {}}},
      {"a written -Xmx 12 MiB off is the JVM's",
       "-Xmx500m",
       0,
       "vmflags/g1_xmx512m.txt",
       {0, 512, 0, 0, 512, false, {{"xmx_mb", "jvm"}}}},
      {"a written -Xms: the JVM's initial heap and maximum",
       "-Xms1g",
       0,
       "vmflags/g1_xmx512m.txt",
       {378, 512, 0, 0, 512, false, {{"xms_mb", "jvm"}, {"xmx_mb", "jvm"}}}},
      {"a metaspace limit the JVM does not list stays as written",
       "-Xmx512m -XX:MaxMetaspaceSize=256m",
       0,
       "vmflags/g1_xmx512m.txt",
       {0, 512, 0, 256, 768, false, {}}},
  };
  for (const auto& c : cases) {
    std::optional<JVMConfig> written;
    if (c.options) {
      written = writtenOf(c.options);
      // Written options get the derived heap first, as extraction does, so the merge sees max_ram
      // values to replace.
      applyRamPercentageHeap(*written, c.limitMB);
    }
    // The container name given here is used only when no options were written.
    JVMConfig got = mergeRunningFlags(written, flagsOf(c.flagsFile), "runner");
    EXPECT_DOUBLE_EQ(got.XmsMB, c.want.xms) << c.what;
    EXPECT_DOUBLE_EQ(got.XmxMB, c.want.xmx) << c.what;
    EXPECT_DOUBLE_EQ(got.MetaspaceSizeMB, c.want.meta) << c.what;
    EXPECT_DOUBLE_EQ(got.MaxMetaspaceSizeMB, c.want.maxMeta) << c.what;
    EXPECT_DOUBLE_EQ(got.MaxMemoryMB, c.want.maxMemory) << c.what;
    EXPECT_EQ(got.HeapDumpOnOOM, c.want.heapDump) << c.what;
    EXPECT_EQ(got.ValueOrigins, c.want.origins) << c.what;
    // The written text and where it was found stay; a pod without options
    // gets the JVM as its source, in the container it was asked in.
    EXPECT_EQ(got.Source, c.options ? "command" : "jvm") << c.what;
    EXPECT_EQ(got.ContainerName, c.options ? "app" : "runner") << c.what;
    EXPECT_EQ(got.Raw, c.options ? c.options : "") << c.what;
  }
}

// RunningValues lists each JVM heap and metaspace figure, whether it was used or not. With -Xmx64m
// written, XmsMB stays 0 while xms_mb 64 is still recorded; the dump switch is not among these
// values.
TEST(MergeRunningFlags, RunningValuesHoldWhatTheJvmSaidUsedOrNot) {
  using Values = std::map<std::string, double>;
  // With -Xmx alone the JVM's initial heap is not used, but it is recorded.
  JVMConfig kept = mergeRunningFlags(writtenOf("-Xmx64m"), flagsOf("vmflags/serial.txt"), "x");
  EXPECT_DOUBLE_EQ(kept.XmsMB, 0);
  EXPECT_EQ(kept.RunningValues, (Values{{"xms_mb", 64}, {"xmx_mb", 64}}));
  JVMConfig meta = mergeRunningFlags(std::nullopt, flagsOf("vmflags/metaspace_heapdump.txt"), "x");
  EXPECT_EQ(meta.RunningValues, (Values{{"xms_mb", 64},
                                        {"xmx_mb", 64},
                                        {"metaspace_size_mb", 64},
                                        {"max_metaspace_size_mb", 128}}));
}

// The written HeapDumpPath and ErrorFile are kept, and each Dir is cut from its path: the trailing
// slash is dropped and the hs_err file name removed. DirExists, set before the merge, survives it,
// while the heap size comes from the JVM.
TEST(MergeRunningFlags, KeepsTheWrittenDumpPaths) {
  JVMConfig written =
      writtenOf("-Xmx1g -XX:HeapDumpPath=/mnt/dumps/ -XX:ErrorFile=/srv/logs/hs_err_%p.log");
  written.HeapDump.DirExists = true;
  JVMConfig got = mergeRunningFlags(written, flagsOf("vmflags/metaspace_heapdump.txt"), "x");
  EXPECT_EQ(got.HeapDump.Path, "/mnt/dumps/");
  EXPECT_EQ(got.HeapDump.Dir, "/mnt/dumps");
  EXPECT_EQ(got.ErrorFile.Dir, "/srv/logs");
  EXPECT_EQ(got.HeapDump.DirExists, std::optional<bool>(true));
  EXPECT_DOUBLE_EQ(got.XmxMB, 64);  // the size the JVM runs with
  EXPECT_EQ(got.Raw, "-Xmx1g -XX:HeapDumpPath=/mnt/dumps/ -XX:ErrorFile=/srv/logs/hs_err_%p.log");
}

}  // namespace
}  // namespace pelorin
