/*
 * Tests how JVM option text becomes a JVM configuration record. parseMemoryToMB turns size values
 * into megabytes, extractFileDir reduces dump and error file paths to a directory, and
 * parseJVMOptions applies both across a whole command line. extractJavaEnvOptions and
 * extractPodJVMConfig are checked on Kubernetes container specs: which container and which field
 * supply the options, and how secret-looking -D values are masked in the log and in Raw. A
 * LogCapture is created inside each case so that it sees only that case's output. Sizes are also
 * compared with VM.flags listings read from fixtures.
 */
#include "jvmconfig/jvm_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/patterns.h"
#include "support/log_capture.h"
#include "unit/analysis/jvm_fixture.h"
#include "util/log.h"

namespace pelorin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The value of "-XX:NAME=VALUE" in a VM.flags text; 0 when not there.
double flagValue(const std::string& flags, const std::string& name) {
  // The -XX: prefix and the trailing = keep "MetaspaceSize" from matching inside
  // "-XX:MaxMetaspaceSize=".
  std::string key = "-XX:" + name + "=";
  size_t at = flags.find(key);
  if (at == std::string::npos) return 0;
  // std::stod reads the leading number after the key and stops at the blank that ends the flag, so
  // "-XX:MaxHeapSize=536870912 -XX:..." gives 536870912.
  return std::stod(flags.substr(at + key.size()));
}

// The single-letter suffixes and the forms Ki, Mi and Gi scale by powers of 1024 relative to a
// megabyte: 524288Ki is 524288 / 1024 = 512, and 1t is 1024 * 1024 = 1048576. Quotes and a
// trailing comma are stripped first, an exponent such as 1e1 is accepted, and a minus sign is
// kept.
TEST(ParseMemoryToMB, Conversions) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"2Gi", 2048},
      {"524288Ki", 512},
      {"1.5g", 1536},
      {"512M", 512},
      {"512m,", 512},
      {"'1g'", 1024},
      {"\"2G\"", 2048},
      {"256k", 0.25},
      {"1Mi", 1},
      {"", 0},
      {"''", 0},
      {"1e1m", 10},
      {"-1g", -1024},
      // No unit letter: bytes, as the JVM reads -Xmx536870912.
      {"536870912", 512},
      {"1048576", 1},
      {"7", 7.0 / 1048576},
      {"'268435456'", 256},
      {"1073741824,", 1024},
      // t / T: terabytes.
      {"1t", 1048576},
      {"2T", 2097152},
      {"0.5t", 524288},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_DOUBLE_EQ(parseMemoryToMB(c.in), c.want) << c.in;
    // A clean conversion must log nothing, and that includes the empty input, which gives 0
    // without the warning that unreadable text gets.
    EXPECT_EQ(log.messages(), "") << c.in;
  }
}

// Each unreadable value gives 0 plus one warning line. The warning quotes the text the number
// parser was given: "1e999" for "1e999g" and "x" for "'x'", but the whole text for "1tb", "1GB",
// "1gi" and "t".
TEST(ParseMemoryToMB, UnreadableValuesWarnAndGiveZero) {
  const struct {
    const char* in;
    const char* line;
  } cases[] = {
      {"1tb",
       "     ├─ [警告] 解析内存值失败 [1tb]: strconv.ParseFloat: parsing \"1tb\": invalid syntax\n"},
      {"t",
       "     ├─ [警告] 解析内存值失败 [t]: strconv.ParseFloat: parsing \"t\": invalid syntax\n"},
      {"1GB",
       "     ├─ [警告] 解析内存值失败 [1GB]: strconv.ParseFloat: parsing \"1GB\": invalid syntax\n"},
      {"1gi",
       "     ├─ [警告] 解析内存值失败 [1gi]: strconv.ParseFloat: parsing \"1gi\": invalid syntax\n"},
      {"'x'",
       "     ├─ [警告] 解析内存值失败 ['x']: strconv.ParseFloat: parsing \"x\": invalid syntax\n"},
      {"1e999g",
       "     ├─ [警告] 解析内存值失败 [1e999g]: strconv.ParseFloat: parsing \"1e999\": value out of range\n"},
      // Not-a-number and infinity are no sizes: no NaN or Inf may reach the figures.
      {"nan",
       "     ├─ [警告] 解析内存值失败 [nan]: strconv.ParseFloat: parsing \"nan\": invalid syntax\n"},
      {"NaNm",
       "     ├─ [警告] 解析内存值失败 [NaNm]: strconv.ParseFloat: parsing \"NaN\": invalid syntax\n"},
      {"-infg",
       "     ├─ [警告] 解析内存值失败 [-infg]: strconv.ParseFloat: parsing \"-inf\": invalid syntax\n"},
      {"Infinity",
       "     ├─ [警告] 解析内存值失败 [Infinity]: strconv.ParseFloat: parsing \"Infinity\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_DOUBLE_EQ(parseMemoryToMB(c.in), 0) << c.in;
    EXPECT_THAT(log.text, HasSubstr(c.line)) << c.in;
  }
}

// The path is first trimmed of blanks and quotes and cleaned of repeated slashes, "." and "..". In
// these cases a last element holding a dot or a % is dropped as a file name ("heap.hprof" gives
// "."), and one without either is kept ("dumps" stays "dumps"). The root alone gives an empty
// result, while "/heap.hprof" gives "/".
TEST(ExtractFileDir, Table) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/dumps/", "/dumps"},
      {"/dumps", "/dumps"},
      {"/dumps/heap.hprof", "/dumps"},
      {"/dumps/java_pid%p.hprof", "/dumps"},
      {"/logs/hs_err_%p.log", "/logs"},
      {"heap.hprof", "."},
      {"dumps", "dumps"},
      {"/", ""},
      {"/data/cache.d", "/data"},
      {"  '/dumps//a/./b/../heap.hprof' ", "/dumps/a"},
      {"/heap.hprof", "/"},
      {"/dumps///", "/dumps"},
      {"/tmp/%t", "/tmp"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractFileDir(c.in), c.want) << c.in;
}

// MaxMemoryMB is Xmx plus MaxMetaspaceSize: 2048 + 256 = 2304. The surrounding blanks, the java
// word and the -jar arguments do not disturb parsing. The quotes around HeapDumpPath are dropped
// before its directory is taken.
TEST(ParseJVMOptions, ReadsEveryOption) {
  auto c = parseJVMOptions(
      "  java -Xms512m -Xmx2g -XX:MetaspaceSize=128m -XX:MaxMetaspaceSize=256m "
      "-XX:+HeapDumpOnOutOfMemoryError -XX:HeapDumpPath='/dumps/heap.hprof' "
      "-XX:ErrorFile=/logs/hs_err_%p.log -jar app.jar ");
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->XmsMB, 512);
  EXPECT_DOUBLE_EQ(c->XmxMB, 2048);
  EXPECT_DOUBLE_EQ(c->MetaspaceSizeMB, 128);
  EXPECT_DOUBLE_EQ(c->MaxMetaspaceSizeMB, 256);
  EXPECT_DOUBLE_EQ(c->MaxMemoryMB, 2304);
  EXPECT_TRUE(c->HeapDumpOnOOM);
  EXPECT_EQ(c->HeapDump.Path, "/dumps/heap.hprof");
  EXPECT_EQ(c->HeapDump.Dir, "/dumps");
  EXPECT_EQ(c->ErrorFile.Path, "/logs/hs_err_%p.log");
  EXPECT_EQ(c->ErrorFile.Dir, "/logs");
}

// A record comes back when something was found, such as a size above zero or the + heap dump
// switch. The - switch alone, unrelated options, blanks or -Xmx0m give none, and an unreadable
// size also logs its warning.
TEST(ParseJVMOptions, RecordOrNone) {
  EXPECT_DOUBLE_EQ(parseJVMOptions("-Xmx512m -Xmx1g")->XmxMB, 512);  // first occurrence counts
  auto metaOnly = parseJVMOptions("-XX:MaxMetaspaceSize=256m");
  ASSERT_TRUE(metaOnly);
  // With no Xmx, MaxMemoryMB is just the metaspace limit: 0 + 256.
  EXPECT_DOUBLE_EQ(metaOnly->MaxMemoryMB, 256);
  EXPECT_TRUE(parseJVMOptions("-XX:+HeapDumpOnOutOfMemoryError"));
  EXPECT_FALSE(parseJVMOptions("-XX:-HeapDumpOnOutOfMemoryError"));
  EXPECT_FALSE(parseJVMOptions("-Xss1m -Dfoo=bar -Duser.timezone=UTC"));
  EXPECT_FALSE(parseJVMOptions(" \t\n"));
  EXPECT_FALSE(parseJVMOptions("-Xmx0m"));
  LogCapture log;
  EXPECT_FALSE(parseJVMOptions("-Xmx1GB"));
  EXPECT_THAT(log.text, HasSubstr("解析内存值失败 [1GB]"));
}

// The JVM's own reading of the options (MaxHeapSize and MaxMetaspaceSize in
// bytes, from "jcmd 1 VM.flags" of JVMs started with them) is what the
// option text must convert to.
TEST(ParseJVMOptions, SizesMatchWhatTheJvmRead) {
  const struct {
    const char* flagsFile;
    const char* options;
  } cases[] = {
      {"vmflags/xmx_bytes.txt", "-Xmx536870912"},
      {"vmflags/g1_xmx512m.txt", "-Xmx512m"},
      {"vmflags/serial.txt", "-Xmx64m -XX:+UseSerialGC"},
      {"vmflags/metaspace_heapdump.txt",
       "-Xmx64m -XX:MaxMetaspaceSize=128m -XX:MetaspaceSize=64m -XX:+HeapDumpOnOutOfMemoryError"},
  };
  for (const auto& c : cases) {
    std::string flags = jvmFixture(c.flagsFile);
    auto cfg = parseJVMOptions(c.options);
    ASSERT_TRUE(cfg) << c.options;
    // The MB figures are scaled back to bytes with 1024 * 1024, so -Xmx512m must give 512 *
    // 1048576 = 536870912, the MaxHeapSize in the listing.
    EXPECT_DOUBLE_EQ(cfg->XmxMB * 1024 * 1024, flagValue(flags, "MaxHeapSize")) << c.flagsFile;
    // When the options set no MaxMetaspaceSize, XmxMB's counterpart here is 0, which must equal
    // flagValue's 0 for a flag absent from the listing.
    EXPECT_DOUBLE_EQ(cfg->MaxMetaspaceSizeMB * 1024 * 1024, flagValue(flags, "MaxMetaspaceSize"))
        << c.flagsFile;
  }
}

// Values come from JAVA_OPTS and JDK_JAVA_OPTIONS in input order, taking a repeated name each
// time. They are trimmed and joined by single spaces. Lowercase names, unrelated variables and
// blank values add nothing. Each value found is logged with its secret-looking -D values replaced
// by ******, while the returned text keeps them in clear for parsing.
TEST(ExtractJavaEnvOptions, JoinsTheJvmVariablesAndMasksTheLog) {
  LogCapture log;
  std::string text = extractJavaEnvOptions({
      {"JAVA_OPTS", "  -Xmx2g -Dspring.datasource.password=hunter2 "},
      {"java_opts", "-Xms1g"},  // names are case-sensitive
      {"JAVA_TOOL_OPTIONS", "   "},
      {"PATH", "/usr/bin"},
      {"JDK_JAVA_OPTIONS", "-XX:MaxMetaspaceSize=256m"},
      {"JAVA_OPTS", "-Dapp.token=abc\"def"},
  });
  // The clear text is what gets parsed.
  EXPECT_EQ(text,
            "-Xmx2g -Dspring.datasource.password=hunter2 -XX:MaxMetaspaceSize=256m "
            "-Dapp.token=abc\"def");
  EXPECT_EQ(log.messages(),
            "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Xmx2g "
            "-Dspring.datasource.password=******\"\n"
            "     ├─ [环境变量] 发现 Java 选项 [JDK_JAVA_OPTIONS]=\"-XX:MaxMetaspaceSize=256m\"\n"
            "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Dapp.token=******\"\n");
  // Neither the password nor the part of the token after its quote may appear anywhere in the log,
  // not only in the message lines checked above.
  EXPECT_THAT(log.text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(log.text, Not(HasSubstr("def")));
}

// Builds a container spec from the four fields these tests set; every other field keeps its
// default.
K8sContainerSpec container(std::string name, std::vector<std::string> command,
                           std::vector<std::string> args, std::vector<K8sEnvVar> env) {
  K8sContainerSpec c;
  c.Name = std::move(name);
  c.Command = std::move(command);
  c.Args = std::move(args);
  c.Env = std::move(env);
  return c;
}

// Containers are tried in order, and the first that yields a record wins. The sidecar's command,
// args and env (-Xss1m) give none, so the search goes on to app, whose env supplies Source,
// ContainerName and Raw.
TEST(ExtractPodJVMConfig, FirstContainerAndFieldWin) {
  LogCapture log;
  auto c = extractPodJVMConfig(
      {container("sidecar", {"envoy", "-c", "/etc/envoy.yaml"}, {}, {{"JAVA_OPTS", "-Xss1m"}}),
       container("app", {}, {"--port=8080"}, {{"JAVA_OPTS", "-Xmx2g"}})},
      {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Source, "env");
  EXPECT_EQ(c->ContainerName, "app");
  EXPECT_EQ(c->Raw, "-Xmx2g");
  EXPECT_DOUBLE_EQ(c->XmxMB, 2048);
  EXPECT_EQ(log.messages(),
            "     ├─ [解析] 正在检查容器 [sidecar] (索引:0) 的 JVM 参数...\n"
            "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Xss1m\"\n"
            "     ├─ [解析] 正在检查容器 [app] (索引:1) 的 JVM 参数...\n"
            "     ├─ [环境变量] 发现 Java 选项 [JAVA_OPTS]=\"-Xmx2g\"\n"
            "     ├─ [成功] 从容器 [app] 的 env 字段提取到 JVM 配置\n");
}

// The command wins over args and env, and the winning field is used alone. -Xms1g from args and
// the heap dump switch from env are not merged in, so XmsMB stays 0 and HeapDumpOnOOM stays false.
TEST(ExtractPodJVMConfig, CommandBeatsEnvWithoutMerging) {
  LogCapture log;
  auto c = extractPodJVMConfig({container("app", {"java", "-Xmx1g", "-jar", "app.jar"}, {"-Xms1g"},
                                          {{"JAVA_OPTS", "-XX:+HeapDumpOnOutOfMemoryError"}})},
                               {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Source, "command");
  EXPECT_EQ(c->Raw, "java -Xmx1g -jar app.jar");
  EXPECT_DOUBLE_EQ(c->XmxMB, 1024);
  EXPECT_DOUBLE_EQ(c->XmsMB, 0);
  EXPECT_FALSE(c->HeapDumpOnOOM);
  // The env line is written before the command wins.
  EXPECT_THAT(log.text, HasSubstr("[环境变量] 发现 Java 选项 [JAVA_OPTS]"));
  EXPECT_THAT(log.text, HasSubstr("     ├─ [成功] 从容器 [app] 的 command 字段提取到 JVM 配置\n"));
}

// The command holds only the - switch, which yields no record, so parsing falls through to args,
// where -Xmx512m makes Source "args".
TEST(ExtractPodJVMConfig, MinusSwitchFallsThroughToTheNextField) {
  LogCapture log;
  auto c = extractPodJVMConfig(
      {container("app", {"java", "-XX:-HeapDumpOnOutOfMemoryError"}, {"-Xmx512m"}, {})}, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Source, "args");
}

// Xmx9g sits inside a password value and is not read as a heap size, so XmxMB comes only from
// -Xmx1g. The trailing slash of "/d/" is dropped from the dump directory.
TEST(ExtractPodJVMConfig, RawIsStoredMaskedWhileSizesComeFromTheClearText) {
  LogCapture log;
  auto c = extractPodJVMConfig({container("app",
                                          {"java", "-Djavax.net.ssl.keyStorePassword=Xmx9g",
                                           "-Xmx1g", "-Dapi.token='tok en'", "-DdbPwd=\"p w\"",
                                           "-XX:HeapDumpPath=/d/", "-Dplain=visible"},
                                          {}, {})},
                               {});
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->XmxMB, 1024);
  EXPECT_EQ(c->HeapDump.Dir, "/d");
  // Each element is masked before the join: its whole value, quotes and
  // blanks included, is hidden.
  EXPECT_EQ(c->Raw,
            "java -Djavax.net.ssl.keyStorePassword=****** -Xmx1g -Dapi.token=****** "
            "-DdbPwd=****** -XX:HeapDumpPath=/d/ -Dplain=visible");
  EXPECT_THAT(log.text, Not(HasSubstr("Xmx9g")));
}

// An empty container list returns at once with one warning. Containers without JVM options each
// log their check line, followed by one closing hint.
TEST(ExtractPodJVMConfig, NoContainersOrNoOptions) {
  {
    LogCapture log;
    EXPECT_FALSE(extractPodJVMConfig({}, {}));
    EXPECT_EQ(log.messages(), "     ├─ [警告] Pod 无容器定义，跳过 JVM 配置提取\n");
  }
  {
    LogCapture log;
    EXPECT_FALSE(
        extractPodJVMConfig({container("nginx", {"nginx"}, {"-g", "daemon off;"}, {})}, {}));
    EXPECT_EQ(log.messages(),
              "     ├─ [解析] 正在检查容器 [nginx] (索引:0) 的 JVM 参数...\n"
              "     ├─ [提示] 未从任何容器中提取到 JVM 参数\n");
  }
}

// The heap dump directory is bound to the winning container's volume mount and to that mount's
// volume, so a claim volume reports its type and claim name. DirExists is left unset by this
// extraction.
TEST(ExtractPodJVMConfig, BindsTheWinningContainersMounts) {
  LogCapture log;
  K8sContainerSpec app = container("app", {"java", "-XX:HeapDumpPath=/dumps/h.hprof"}, {}, {});
  app.VolumeMounts = {{"dumps", "/dumps"}};
  K8sVolumeSpec vol;
  vol.Name = "dumps";
  vol.PersistentVolumeClaim.emplace();
  vol.PersistentVolumeClaim->ClaimName = "dump-claim";
  auto c = extractPodJVMConfig({app}, {vol});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeapDump.MountPath, "/dumps");
  EXPECT_EQ(c->HeapDump.VolumeType, "persistentVolumeClaim");
  EXPECT_EQ(c->HeapDump.VolumeRef, "dump-claim");
  EXPECT_FALSE(c->HeapDump.DirExists.has_value());
}

// Both nested layers of quotes around the path are removed. A missing option gives "" or 0. The
// first -Xms wins, 3g giving 3 * 1024 = 3072.
TEST(ExtractJVMOption, ValueAndSize) {
  EXPECT_EQ(extractJVMOptionValue("-XX:HeapDumpPath=\"'/a/b'\" -x", heapDumpPathRegex()), "/a/b");
  EXPECT_EQ(extractJVMOptionValue("-Xmx1g", heapDumpPathRegex()), "");
  EXPECT_DOUBLE_EQ(extractJVMOptionMB("x -Xms3g -Xms1g", xmsRegex()), 3072);
  EXPECT_DOUBLE_EQ(extractJVMOptionMB("nothing", xmsRegex()), 0);
}

}  // namespace
}  // namespace pelorin
