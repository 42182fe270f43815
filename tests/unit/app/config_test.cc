/*
 * Checks how configuration text becomes a PelorinConfig. linesOf splits text into lines, and
 * applyConfigLines applies them to a PelorinConfig, returning an optional ConfigError that holds
 * the line, key, value and allowed range. configErrorText turns that error into one message line,
 * and applyCliOverrides then lays flag values over the result. The ConfigFile fixture covers the
 * file side: readFileLines, configFileMissing and loadOrInitConfig. A LogCapture collects whatever
 * those calls log, so each test can compare the exact warnings and errors.
 */
#include "app/config.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <tuple>

#include "support/log_capture.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

// The 64 << 20 (64 MiB) line limit is far above anything these tests feed. The 2 MiB items in
// BinaryAndHugeLinesDoNotHurt therefore pass here, and the 1 MiB file limit is tested only through
// readFileLines.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  LineReader r(text, 64 << 20);
  std::string_view l;
  while (r.next(l)) lines.emplace_back(l);
  return lines;
}

/// The configuration `text` gives; a refused value fails the test.
PelorinConfig parseText(std::string_view text) {
  // On refusal the test is marked failed, but cfg still comes back with whatever lines were
  // applied, so later checks still run.
  PelorinConfig cfg;
  if (auto err = applyConfigLines(linesOf(text), cfg))
    ADD_FAILURE() << quoteText(text) << " refused: " << configErrorText("-", *err);
  return cfg;
}

using Pods = std::vector<std::string>;

// The default file sets interval 3 and count 5, while a fresh PelorinConfig has 5 and 3. Both must
// hold, so the file visibly sets them.
TEST(DefaultConfig, Is312BytesAndReadsBackAsThreeAndFive) {
  EXPECT_EQ(std::string(kDefaultConfigText).size(), 312u);
  PelorinConfig cfg = parseText(kDefaultConfigText);  // and nothing in it is refused
  EXPECT_EQ(cfg.TargetNamespace, "");
  EXPECT_EQ(cfg.TargetPods, Pods{});
  EXPECT_EQ(cfg.PromUrl, "");
  EXPECT_EQ(cfg.NodeCpuDangerPct, 85);
  EXPECT_EQ(cfg.PodMemDangerPct, 90);
  EXPECT_EQ(cfg.TcpWaitWarn, 50);
  EXPECT_EQ(cfg.FgcDanger, 1);
  EXPECT_EQ(cfg.LeakMinBytes, 1048576);
  EXPECT_EQ(cfg.SampleInterval, 3);
  EXPECT_EQ(cfg.SampleCount, 5);
  // Keys the first-start file leaves out keep their built-in values.
  EXPECT_EQ(cfg.CpuThrottleWarnPct, 25);
  EXPECT_EQ(cfg.GcTimeWarnPct, 10);
  // The built-in values differ on purpose.
  EXPECT_EQ(PelorinConfig{}.SampleInterval, 5);
  EXPECT_EQ(PelorinConfig{}.SampleCount, 3);
}

TEST(ConfigLines, TextKeysCommentsAndQuotes) {
  struct Case {
    std::string text, ns, prom;
  };
  // Rules these cases pin down. The key must be exact, lower case and unquoted, followed by a
  // colon; spaces around it are allowed. A later line wins, and an empty value clears the field.
  // Only the first colon splits the line, so "a:b:c" is kept whole. Surrounding quotes come off,
  // both layers in '"prod"', and so do spaces inside them.
  const Case cases[] = {
      {"prom_url: http://10.0.0.1:9090\n", "", "http://10.0.0.1:9090"},
      {"prom_url: http://10.0.0.1:90#90\n", "", "http://10.0.0.1:90"},
      {"target_namespace: '\"prod\"'\n", "prod", ""},
      {"target_namespace: \" prod \" # comment\n", "prod", ""},
      {"  target_namespace :prod\r\n", "prod", ""},
      {"target_namespace: a\ntarget_namespace: b\n", "b", ""},
      {"target_namespace: a\ntarget_namespace:\n", "", ""},
      {"\"target_namespace\": quoted\n", "", ""},
      {"Target_Namespace: case\n", "", ""},
      {"# target_namespace: x\n", "", ""},
      {"target_namespace prod\n", "", ""},
      {"target_namespace: a:b:c\n", "a:b:c", ""},
      // "#" inside a quoted value is text; after the closing quote it starts a comment.
      {"prom_url: \"http://prom:9090/#x\"\n", "", "http://prom:9090/#x"},
      {"prom_url: 'http://prom:9090/a#b' # note\n", "", "http://prom:9090/a#b"},
      {"prom_url:\t\"h#1\" #2 \"#3\"\n", "", "h#1"},
      {"target_namespace: \"team#1\"\n", "team#1", ""},
      {"target_namespace: \"open#quote\n", "open", ""},  // unclosed: a comment
      {"target_namespace: x\"a#b\"\n", "x\"a", ""},      // quotes mid-value quote nothing
      {"target#_namespace: \"a#b\"\n", "", ""},          // "#" before the value
      {"# prom_url: \"a#b\"\n", "", ""},
  };
  for (const auto& c : cases) {
    PelorinConfig cfg = parseText(c.text);
    EXPECT_EQ(cfg.TargetNamespace, c.ns) << quoteText(c.text);
    EXPECT_EQ(cfg.PromUrl, c.prom) << quoteText(c.text);
  }
}

TEST(ConfigLines, NumbersWithinTheirRangesAreTaken) {
  // Percentages take decimals, exponents, quotes and a plus sign. Whole-number keys take whole
  // decimals such as 50.0 and 1e1 (10). A 20-digit leak_min_bytes is clamped to INT64_MAX rather
  // than refused. tcp_wait_warn is set twice and the second value, 50.0, is the one kept.
  PelorinConfig cfg = parseText(
      "node_cpu_danger_pct: 70\n"
      "node_mem_danger_pct: 1e2\n"
      "node_disk_danger_pct: 0\n"
      "pod_mem_danger_pct: 100\n"
      "pod_disk_danger_pct: '99.5'\n"
      "old_gen_warn: 0.0\n"
      "tcp_wait_warn: 0\n"
      "tcp_wait_warn: 50.0 # a whole decimal\n"
      "fgc_danger: 1\n"
      "leak_min_bytes: 99999999999999999999\n"
      "sample_interval: 1e1\n"
      "sample_count: \"4\"\n"
      "meta_warn_pct: +100.0\n"
      "cpu_throttle_warn_pct: 40\n"
      "gc_time_warn_pct: '7.5'\n"
      "hot_thread_cpu_pct: 35.5\n"
      "blocked_threads_warn: 5\n"
      "os_log_window_min: 1440\n");
  EXPECT_EQ(cfg.NodeCpuDangerPct, 70);
  EXPECT_EQ(cfg.NodeMemDangerPct, 100);
  EXPECT_EQ(cfg.NodeDiskDangerPct, 0);
  EXPECT_EQ(cfg.PodMemDangerPct, 100);
  EXPECT_EQ(cfg.PodDiskDangerPct, 99.5);
  EXPECT_EQ(cfg.OldGenWarn, 0);
  EXPECT_EQ(cfg.TcpWaitWarn, 50);
  EXPECT_EQ(cfg.FgcDanger, 1);
  EXPECT_EQ(cfg.LeakMinBytes, INT64_MAX);  // beyond 64 bits: clamped, as before
  EXPECT_EQ(cfg.SampleInterval, 10);
  EXPECT_EQ(cfg.SampleCount, 4);
  EXPECT_EQ(cfg.MetaWarnPct, 100);
  EXPECT_EQ(cfg.CpuThrottleWarnPct, 40);
  EXPECT_EQ(cfg.GcTimeWarnPct, 7.5);
  EXPECT_EQ(cfg.HotThreadCpuPct, 35.5);
  EXPECT_EQ(cfg.BlockedThreadsWarn, 5);
  EXPECT_EQ(cfg.OsLogWindowMin, 1440);
  PelorinConfig defaults;
  EXPECT_EQ(
      (std::tuple{defaults.HotThreadCpuPct, defaults.BlockedThreadsWarn, defaults.OsLogWindowMin}),
      (std::tuple{20.0, int64_t{3}, 30.0}));

  // The lowest accepted values: 0 for leak_min_bytes, whose range includes 0, and 1 for
  // sample_count, which must be above 0.
  EXPECT_EQ(parseText("leak_min_bytes: 0\nsample_count: 1\n").LeakMinBytes, 0);
  EXPECT_EQ(parseText("leak_min_bytes: 3e6\n").LeakMinBytes, 3000000);
  EXPECT_EQ(parseText("tcp_wait_warn: -0.0\n").TcpWaitWarn, 0);
  // Lines that set no number stay as quiet as ever.
  PelorinConfig quiet = parseText(
      "unknown_key: abc\n"
      "\"sample_count\": -3\n"
      "Sample_Count: -3\n"
      "sample_count -3\n"
      "# sample_count: -3\n"
      "sample_count: 2\n"
      "  - abc\n"
      "target_pods: [a, b]\n");
  EXPECT_EQ(quiet.SampleCount, 2);
  EXPECT_EQ(quiet.TargetPods, Pods{});
}

TEST(ConfigLines, BadNumbersAreRefusedAtTheirLine) {
  const std::string whole0 = "大于等于 0 的整数", whole1 = "大于 0 的整数";
  const std::string pct = "介于 0 到 100 之间的数";
  struct Case {
    std::string text;
    size_t line;
    std::string key, value, allowed;
  };
  // Four allowed-range texts occur: whole number at least 0, whole number above 0, number from 0
  // to 100, and number above 0 for os_log_window_min. 1e999 overflows to infinity and nan is not a
  // number, so both fall outside 0 to 100. "85%" and "1_000" are not numbers at all.
  const Case cases[] = {
      {"fgc_danger: abc\n", 1, "fgc_danger", "abc", whole1},
      {"fgc_danger: 0\n", 1, "fgc_danger", "0", whole1},
      {"tcp_wait_warn: 50.5\n", 1, "tcp_wait_warn", "50.5", whole0},
      {"tcp_wait_warn: -1\n", 1, "tcp_wait_warn", "-1", whole0},
      {"leak_min_bytes: inf\n", 1, "leak_min_bytes", "inf", whole0},
      {"leak_min_bytes: 1_000\n", 1, "leak_min_bytes", "1_000", whole0},
      {"sample_count: -3\n", 1, "sample_count", "-3", whole1},
      {"sample_count: 0\n", 1, "sample_count", "0", whole1},
      {"sample_count: '5x'\n", 1, "sample_count", "5x", whole1},
      {"sample_interval: 0.0\n", 1, "sample_interval", "0.0", whole1},
      {"sample_interval: 0.5\n", 1, "sample_interval", "0.5", whole1},
      {"node_cpu_danger_pct: 101\n", 1, "node_cpu_danger_pct", "101", pct},
      {"old_gen_warn: -1\n", 1, "old_gen_warn", "-1", pct},
      {"meta_warn_pct: 100.001\n", 1, "meta_warn_pct", "100.001", pct},
      {"pod_disk_danger_pct: 1e999\n", 1, "pod_disk_danger_pct", "1e999", pct},
      {"gc_time_warn_pct: nan\n", 1, "gc_time_warn_pct", "nan", pct},
      {"cpu_throttle_warn_pct: 85%\n", 1, "cpu_throttle_warn_pct", "85%", pct},
      {"hot_thread_cpu_pct: 120\n", 1, "hot_thread_cpu_pct", "120", pct},
      {"blocked_threads_warn: 0\n", 1, "blocked_threads_warn", "0", whole1},
      {"blocked_threads_warn: 2.5\n", 1, "blocked_threads_warn", "2.5", whole1},
      {"os_log_window_min: 0\n", 1, "os_log_window_min", "0", "大于 0 的数"},
      {"os_log_window_min: -30\n", 1, "os_log_window_min", "-30", "大于 0 的数"},
      // An empty value is no number either.
      {"old_gen_warn:\n", 1, "old_gen_warn", "", pct},
      {"sample_count: \"\" # unset\n", 1, "sample_count", "", whole1},
      // The line counts every line of the file, blank and comment lines too.
      {"# settings\n\ntarget_namespace: a\r\nsample_count: -3\r\n", 4, "sample_count", "-3",
       whole1},
      // The first bad line is the one told.
      {"sample_count: 2\nfgc_danger: x\nsample_count: 0\n", 2, "fgc_danger", "x", whole1},
  };
  for (const auto& c : cases) {
    PelorinConfig cfg;
    std::optional<ConfigError> err = applyConfigLines(linesOf(c.text), cfg);
    ASSERT_TRUE(err.has_value()) << quoteText(c.text);
    EXPECT_EQ(err->line, c.line) << quoteText(c.text);
    EXPECT_EQ(err->key, c.key) << quoteText(c.text);
    EXPECT_EQ(err->value, c.value) << quoteText(c.text);
    EXPECT_EQ(err->allowed, c.allowed) << quoteText(c.text);
  }
}

// The message names file, line, key, quoted value and allowed range. The value is quoted with
// escapes, so a carriage return shows as \r and a double quote as \".
TEST(ConfigLines, RefusalIsOneLineNamingFileLineKeyValueAndRange) {
  ConfigError err{7, "sample_count", "-3", "大于 0 的整数"};
  EXPECT_EQ(
      configErrorText("conf/prod.yaml", err),
      "❌ [错误] 配置文件 conf/prod.yaml 第 7 行: sample_count 的值 \"-3\" 无效，应为大于 0 的整数");
  err.value = "a\rb\"";
  EXPECT_EQ(
      configErrorText("c.yaml", err),
      "❌ [错误] 配置文件 c.yaml 第 7 行: sample_count 的值 \"a\\rb\\\"\" 无效，应为大于 0 的整数");
}

TEST(ConfigLines, TargetPodItems) {
  struct Case {
    std::string text;
    Pods want;
  };
  // Rules these cases pin down. Only block items written "- " under a target_pods: heading count;
  // the flow form and "-order" are skipped. Empty items are dropped. The next key line ends the
  // list, but a line with no colon does not. A second heading adds to the first list, and "x: y"
  // is kept as one item.
  const Case cases[] = {
      {"target_pods: [a, b]\n", {}},
      {"target_pods:\n  - order\n  - 'pay'\n  -order\n", {"order", "pay"}},
      {"target_pods:\n- \"a\" # note\n-  ' b '\n- \"\"\n- \n", {"a", "b"}},
      {"target_pods:\n  - a\nprom_url: x\n  - b\n", {"a"}},
      {"target_pods:\n  - a\nno colon here\n  - b\n", {"a", "b"}},
      {"- a\ntarget_pods:\n", {}},
      {"target_pods:\n  - a\ntarget_pods:\n  - b\n", {"a", "b"}},
      {"target_pods:\r\n  - a\r\n", {"a"}},
      {"target_pods:\n  - x: y\n", {"x: y"}},
      {"\"target_pods\":\n  - a\n", {}},
      {"target_pods:\n  - \"svc#1\" # note\n  - 'b#2'\n  - c#3\n", {"svc#1", "b#2", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseText(c.text).TargetPods, c.want) << quoteText(c.text);
}

TEST(ConfigLines, CommandLineOverrides) {
  // Flags left empty change nothing. A set -p replaces the whole pod list with one item, not split
  // at the comma.
  PelorinConfig cfg = parseText("target_namespace: file\ntarget_pods:\n - a\n - b\nprom_url: u\n");
  CliFlags none;
  applyCliOverrides(none, cfg);
  EXPECT_EQ(cfg.TargetNamespace, "file");
  EXPECT_EQ(cfg.TargetPods, (Pods{"a", "b"}));
  EXPECT_EQ(cfg.PromUrl, "u");
  CliFlags all;
  all.ns = "ns";
  all.pod = "order, pay";
  all.prom = "http://p:9090";
  applyCliOverrides(all, cfg);
  EXPECT_EQ(cfg.TargetNamespace, "ns");
  EXPECT_EQ(cfg.TargetPods, Pods{"order, pay"});
  EXPECT_EQ(cfg.PromUrl, "http://p:9090");
}

TEST(ConfigLines, BinaryAndHugeLinesDoNotHurt) {
  std::string junk;
  // 4096 bytes of mixed values, including NUL and invalid UTF-8, must not stop the valid line
  // after them from being read.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>(i * 37));
  PelorinConfig cfg = parseText(junk + "\ntarget_namespace: ok\n");
  EXPECT_EQ(cfg.TargetNamespace, "ok");
  std::string huge = "target_pods:\n- " + std::string(2 << 20, 'p') + "\n";
  EXPECT_EQ(parseText(huge).TargetPods.at(0).size(), size_t{2} << 20);
}

// Gives each test a fresh directory, named by pid and test name. log_ collects the log output of
// the calls made during the test.
class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("pelorin_config_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  fs::path dir_;
  LogCapture log_;
};

// Both "\r\n" and a final lone "\r" are removed. A blank line stays as an empty string, a missing
// final line feed loses nothing, and an empty file gives no lines.
TEST_F(ConfigFile, ReadsLinesWithCrLfAndNoFinalLineFeed) {
  std::string path = write("a.yaml", "a\r\nb\n\nc\r");
  EXPECT_EQ(readFileLines(path), (Pods{"a", "b", "", "c"}));
  EXPECT_EQ(readFileLines(write("b.yaml", "x\n")), Pods{"x"});
  EXPECT_EQ(readFileLines(write("c.yaml", "")), Pods{});
  EXPECT_EQ(log_.text, "");
}

TEST_F(ConfigFile, LongestLineFitsOneMebibyteWithItsLineFeed) {
  // 1048575 characters plus the line feed are exactly 1 MiB and still fit. A 2 MiB line stops the
  // scan: the lines before it are kept, and it and every line after it, including "last", are
  // lost, with a warning naming the path.
  std::string fits(1048575, 'a');
  EXPECT_EQ(readFileLines(write("fits.yaml", fits + "\nz\n")).size(), 2u);
  EXPECT_EQ(log_.text, "");
  std::string path = write("long.yaml", "first\n" + std::string(2 << 20, 'x') + "\nlast\n");
  EXPECT_EQ(readFileLines(path), Pods{"first"});
  EXPECT_NE(log_.text.find("⚠️ [警告] 扫描配置文件失败 [" + path + "]: "),
            std::string::npos)
      << log_.text;
}

TEST_F(ConfigFile, UnreadableFilesLogAndGiveNothing) {
  std::string missing = (dir_ / "missing.yaml").string();
  // A file that cannot be opened gives no lines and a read warning that quotes the open error.
  EXPECT_EQ(readFileLines(missing), Pods{});
  EXPECT_NE(log_.text.find("⚠️ [警告] 读取配置文件失败 [" + missing + "]: open " +
                           missing + ": No such file or directory"),
            std::string::npos)
      << log_.text;
  log_.text.clear();
  EXPECT_EQ(readFileLines(dir_.string()), Pods{});  // a directory opens but cannot be read
  EXPECT_NE(log_.text.find("扫描配置文件失败"), std::string::npos) << log_.text;
}

TEST_F(ConfigFile, MissingMeansNothingThere) {
  // Only nothing at the path, or an empty path, counts as missing. An existing file, even empty, a
  // directory, or a path through a regular file does not count; reading such a path reports the
  // real error instead.
  EXPECT_TRUE(configFileMissing((dir_ / "nope.yaml").string()));
  EXPECT_TRUE(configFileMissing(""));
  EXPECT_FALSE(configFileMissing(write("x.yaml", "")));
  EXPECT_FALSE(configFileMissing(dir_.string()));
  // A path through a regular file is not "missing": reading it says why.
  EXPECT_FALSE(configFileMissing((dir_ / "x.yaml" / "y").string()));
}

TEST_F(ConfigFile, LoadReportsTheStatusTheRunEndsWith) {
  const std::string prefix = "❌ [错误] ";
  struct Case {
    std::string text;
    int status;
    std::string message;
  };
  // A return of -1 means go on with the run, and 2 means a value was refused; the message is the
  // configErrorText line for the given path.
  const Case cases[] = {
      {"sample_count: 4\ntarget_namespace: file\n", -1, ""},
      {"fgc_danger: abc\n", 2, "第 1 行: fgc_danger 的值 \"abc\" 无效，应为大于 0 的整数"},
      {"tcp_wait_warn: 50.5\n", 2,
       "第 1 行: tcp_wait_warn 的值 \"50.5\" 无效，应为大于等于 0 的整数"},
      {"target_namespace: x\nsample_count: -3\n", 2,
       "第 2 行: sample_count 的值 \"-3\" 无效，应为大于 0 的整数"},
      {"sample_count: 0\n", 2, "第 1 行: sample_count 的值 \"0\" 无效，应为大于 0 的整数"},
      {"pod_mem_danger_pct: 101\n", 2,
       "第 1 行: pod_mem_danger_pct 的值 \"101\" 无效，应为介于 0 到 100 之间的数"},
      {"old_gen_warn: -1\n", 2,
       "第 1 行: old_gen_warn 的值 \"-1\" 无效，应为介于 0 到 100 之间的数"},
      {"meta_warn_pct: ''\n", 2,
       "第 1 行: meta_warn_pct 的值 \"\" 无效，应为介于 0 到 100 之间的数"},
  };
  CliFlags flags;
  flags.pod = "cli-pod";
  for (const auto& c : cases) {
    log_.text.clear();
    flags.conf = write("c.yaml", c.text);
    PelorinConfig cfg;
    cfg.TargetNamespace = "before";
    EXPECT_EQ(loadOrInitConfig(flags, cfg), c.status) << c.text;
    // On success nothing is logged, the file's values replace "before", and -p then replaces the
    // pod list.
    if (c.status < 0) {
      EXPECT_EQ(log_.text, "");
      EXPECT_EQ(cfg.SampleCount, 4);
      EXPECT_EQ(cfg.TargetNamespace, "file");
      EXPECT_EQ(cfg.TargetPods, Pods{"cli-pod"});
      continue;
    }
    EXPECT_EQ(log_.messages(), prefix + "配置文件 " + flags.conf + " " + c.message + "\n");
    // log_.text is the message plus 20 characters, which is exactly one entry carrying one time
    // prefix.
    EXPECT_EQ(log_.text.size(), 20 + log_.messages().size()) << "one entry with its time prefix";
    // A refused file leaves the configuration as it was, overrides and all.
    EXPECT_EQ(cfg.TargetNamespace, "before");
    EXPECT_EQ(cfg.TargetPods, Pods{});
  }
}

TEST_F(ConfigFile, LoadOfAMissingNamedFileEndsWithOne) {
  CliFlags flags;
  // A named file that does not exist returns 1 with a single error line, and loadOrInitConfig
  // never creates it; only the default name is written.
  flags.conf = (dir_ / "nope.yaml").string();
  PelorinConfig cfg;
  EXPECT_EQ(loadOrInitConfig(flags, cfg), 1);
  EXPECT_EQ(log_.messages(), "❌ [错误] 指定的配置文件不存在: " + flags.conf + "\n");
  EXPECT_FALSE(fs::exists(flags.conf));
}

}  // namespace
}  // namespace pelorin
