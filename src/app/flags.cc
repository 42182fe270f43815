/*
 * Parses the command line into CliFlags. parseFlags walks the words once, checking each flag
 * against the kFlags table and storing its value through textTarget or switchTarget, or in threads
 * for the one integer flag. parseIntFlag reads integer values through parseMagnitude and
 * underscoresOk. parseCommandLine ties it together: on help or error it prints to standard error
 * and returns the exit status, and -1 means the run goes on.
 */
#include "app/flags.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "app/version.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {
namespace {

// Text flags take a value, Int flags go through parseIntFlag, and Switch flags never consume the
// next word.
enum class Kind { Text, Int, Switch };

/// The registered flags: name, kind and one-line description (the fixed
/// usage text below is what the user sees).
struct FlagDef {
  std::string_view name;
  Kind kind;
  std::string_view description;
};

// Every Text name here has a branch in textTarget and every Switch name a branch in switchTarget,
// so the dereferences in parseFlags never meet null; adding a flag needs a branch there too.
constexpr FlagDef kFlags[] = {
    {"c", Kind::Text, "指定配置文件路径"},
    {"n", Kind::Text, "目标 Namespace"},
    {"p", Kind::Text, "目标 Pod 关键字"},
    {"u", Kind::Text, "Prometheus URL"},
    {"d", Kind::Text, "指定输出/日志基础目录"},
    {"t", Kind::Int, "手动并发数 (0=自动CPU自适应)"},
    {"m", Kind::Text, "采集模式: auto/quick/deep"},
    {"v", Kind::Switch, "查看版本号"},
    {"fail-on", Kind::Text, "按诊断级别设置退出码: warning/danger"},
    {"context", Kind::Text, "kubectl 上下文"},
    {"kubeconfig", Kind::Text, "kubeconfig 文件路径"},
    {"kubectl-per-call", Kind::Switch, "每次调用单独启动 kubectl，不使用 kubectl proxy"},
};

/// The values a text flag accepts, when they are fixed.
struct FlagChoices {
  std::string_view name;
  std::string_view values[2];
};

// Each entry must list exactly two values, because the error message names values[0] and
// values[1].
constexpr FlagChoices kFlagChoices[] = {
    {"fail-on", {"warning", "danger"}},
};

/// "" when `value` is one that flag `name` accepts (any value, for a flag
/// without fixed values), else the reason.
std::string choiceError(std::string_view name, std::string_view value) {
  // Only fail-on has a row, so any other text flag accepts any value, including an empty one.
  for (const FlagChoices& c : kFlagChoices) {
    if (c.name != name) continue;
    for (std::string_view v : c.values)
      if (v == value) return "";
    return fmt::format("must be {} or {}", c.values[0], c.values[1]);
  }
  return "";
}

const FlagDef* findFlag(std::string_view name) {
  for (const auto& f : kFlags)
    if (f.name == name) return &f;
  return nullptr;
}

std::string* textTarget(CliFlags& f, std::string_view name) {
  if (name == "c") return &f.conf;
  if (name == "n") return &f.ns;
  if (name == "p") return &f.pod;
  if (name == "u") return &f.prom;
  if (name == "d") return &f.dir;
  if (name == "m") return &f.mode;
  if (name == "fail-on") return &f.failOn;
  if (name == "context") return &f.context;
  if (name == "kubeconfig") return &f.kubeconfig;
  return nullptr;
}

bool* switchTarget(CliFlags& f, std::string_view name) {
  if (name == "v") return &f.showVersion;
  if (name == "kubectl-per-call") return &f.kubectlPerCall;
  return nullptr;
}

/// Truth values of a switch given as -v=VALUE.
bool parseBool(std::string_view s, bool& out) {
  // Only these exact spellings count, so "-v=yes" or "-v=TRUE " is an error, not a switch setting.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return out = false, true;
  return false;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is at least every base used, so the caller's d >= base check rejects any character that is
  // not a letter or digit.
  return 99;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// Underscores may only stand between digits, or between a base prefix and
/// a digit.
bool underscoresOk(std::string_view s) {
  // The sign is skipped here because parseIntFlag passes the whole text, sign included.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  // After a prefix, saw is '0', so "0x_1f" is accepted but "_1" and "1__2" are not.
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = lowerAscii(s[i]);
    // Letters a–f count as digits only after 0x; in "0b1_a", 'a' is "other", so an underscore
    // before it fails.
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails, for example "12_".
  return saw != '_';
}

/// The magnitude part: base prefix, digits and underscores. Sets `range`
/// on overflow of 64 unsigned bits (and stops there).
bool parseMagnitude(std::string_view s, uint64_t& out, bool& range, bool& underscores) {
  if (s.empty()) return false;
  unsigned base = 10;
  // The "0" must be followed by a prefix letter and at least one more character for the prefix to
  // count. "0x" alone falls to octal with the "x" left as a digit, so it is a parse error. A lone
  // "0" becomes octal with no digits and parses as 0.
  if (s[0] == '0') {
    char p = s.size() >= 3 ? lowerAscii(s[1]) : '\0';
    if (p == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    // Underscores are skipped here wherever they stand; their placement is judged afterwards by
    // underscoresOk.
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return false;
    // n*base+d exceeds the maximum exactly when n > (max-d)/base, so the check never overflows
    // itself. On overflow, out is left unset and only range reports it.
    if (n > (max - d) / base) {
      range = true;
      return true;
    }
    n = n * base + d;
  }
  out = n;
  return true;
}

}  // namespace

std::string parseIntFlag(std::string_view text, int64_t& out) {
  std::string_view s = text;
  if (s.empty()) return "parse error";
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  bool range = false, underscores = false;
  if (!parseMagnitude(s, mag, range, underscores)) return "parse error";
  // The underscore check runs only when the value is in range, so an overlong number with bad
  // underscores still reports "value out of range".
  if (!range && underscores && !underscoresOk(text)) return "parse error";
  // Negative values may reach 2^63 itself: "-9223372036854775808" gives mag 2^63, and 0 - mag in
  // unsigned arithmetic casts to INT64_MIN.
  const uint64_t limit = uint64_t{1} << 63;
  if (range || (!neg && mag >= limit) || (neg && mag > limit)) return "value out of range";
  out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return "";
}

// Every flag that parses overwrites the earlier value, so "-n a -n b" leaves ns "b".
FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse r;
  auto fail = [&r](std::string message) {
    r.outcome = FlagParse::Outcome::Error;
    r.message = std::move(message);
    return r;
  };
  for (size_t i = 0; i < args.size();) {
    std::string_view word = args[i];
    // A word that does not start with '-', or a lone "-", ends the flags. Words after it are
    // ignored.
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) break;  // "--" ends the flags and is consumed
    }
    std::string_view name = word.substr(dashes);
    // This rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(fmt::format("bad flag syntax: {}", word));
    ++i;
    bool hasValue = false;
    std::string_view value;
    // The search starts at 1 because name[0] cannot be '='. "-n=" gives an empty value that is
    // still present.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* def = findFlag(name);
    if (!def) {
      // Help is returned at once, so a later faulty flag is never reported. Flags read before it
      // stay in r but are not used.
      if (name == "h" || name == "help") {
        r.outcome = FlagParse::Outcome::Help;
        return r;
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    // "-v false" turns the switch on and then stops at "false", because a switch only takes a
    // value written with '='.
    if (def->kind == Kind::Switch) {
      bool on = true;
      if (hasValue && !parseBool(value, on))
        return fail(
            fmt::format("invalid boolean value {} for -{}: parse error", quoteText(value), name));
      *switchTarget(r.flags, name) = on;
      continue;
    }
    // The next word is taken whatever it is, so "-n -p" sets ns to "-p".
    if (!hasValue) {
      if (i >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];
    }
    if (def->kind == Kind::Int) {
      int64_t n = 0;
      std::string err = parseIntFlag(value, n);
      if (!err.empty())
        return fail(fmt::format("invalid value {} for flag -{}: {}", quoteText(value), name, err));
      // The only Int flag is "t", so the value always lands in threads.
      r.flags.threads = n;
    } else {
      if (std::string err = choiceError(name, value); !err.empty())
        return fail(fmt::format("invalid value {} for flag -{}: {}", quoteText(value), name, err));
      *textTarget(r.flags, name) = std::string(value);
    }
  }
  return r;
}

// Run also maps to 0, but parseCommandLine never calls this for Run.
int exitStatusOf(FlagParse::Outcome outcome) {
  return outcome == FlagParse::Outcome::Error ? 2 : 0;
}

// For example, "/usr/bin/pelorin/" gives "pelorin", "///" gives "/" and "" gives ".".
std::string programName(std::string_view argv0) {
  // The last element, after trailing slashes are dropped; "." when empty.
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (argv0.empty()) return ".";
  if (argv0 == "/") return "/";
  size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

// The only text taken from kFlags is the kubectl-per-call description; every other line is fixed
// and must be edited by hand when a flag changes.
std::string usageText(std::string_view program) {
  std::string u;
  u += "\n==================================================\n";
  u += fmt::format(" Pelorin [{}]\n", ScriptVersion);
  u += "==================================================\n\n";
  u += fmt::format(
      "用法:\n  ./{} [-d <输出目录>] [-c <配置文件>] [-n <命名空间>] [-p <Pod关键字>] "
      "[-u <Prometheus地址>] [-v]\n\n",
      program);
  u += "参数说明:\n";
  u += "  -d string (可选) 指定输出/日志基础目录，运行日志与报告将输出到该目录下。\n";
  u += "  -c string (可选) 指定 YAML 配置文件路径。 (默认值: config.yaml)\n";
  u += "  -n string (可选) 指定目标 Namespace，优先级高于配置文件中的 target_namespace。\n";
  u += "  -p string (可选) 指定目标 Pod 名称关键字，优先级高于配置文件中的 target_pods。\n";
  u += "  -u string (可选) 指定 Prometheus 地址，如 http://10.x.x.x:9090。\n";
  u += "  -t int    (可选) 手动并发数，0表示自动CPU自适应 (默认: 0)\n";
  u += "  -m string (可选) 采集模式: auto/quick/deep (默认: auto)\n";
  u += "  -v flag   (可选) 显示版本号信息。 \n";
  u += "  -h flag   (可选) 显示本详细帮助信息。 \n\n";
  u += "功能说明:\n";
  u += "  1. 采集 Kubernetes 节点与 Pod 拓扑、资源 request/limit 与运行时极值。\n";
  u += "  2. 穿透采集 JVM 指标、GC、线程、死锁、内存泄漏嫌疑与 Node OS 日志。\n";
  u += "  3. 输出结构化 JSON/CSV/HTML 报告，支持配置合理性与节点超卖风险分析。\n\n";
  u += "示例说明:\n";
  u += "  场景 1: 默认扫描 (读取当前目录 config.yaml)\n";
  u += fmt::format("  ./{}\n\n", program);
  u += "  场景 2: 扫描指定 Namespace 下包含 user 的 Pod\n";
  u += fmt::format("  ./{} -n default -p user\n\n", program);
  u += "  场景 3: 指定输出目录并结合 Prometheus 做深度扫描\n";
  u += fmt::format("  ./{} -d /tmp/pelorin_output -n default -p user -u http://10.0.0.10:9090\n\n",
                   program);
  u += "输出说明:\n";
  u += "  - 运行日志: <输出目录>/logs/pelorin_时间.log\n";
  u +=
      "  - 结果文件: <输出目录>/pelorin_report_时间/{index.html,metrics.csv,metrics.json,data.js}\n";
  u += "  - 原始快照: <输出目录>/pelorin_report_时间/raw/\n\n";
  u += "注意事项:\n";
  u += "  - 需具备 kubectl 执行权限及目标 Pod 的 exec 权限。\n";
  u += "  - 目标容器内建议包含 jstack、jstat、jmap、jcmd 或 jps 等 JDK 工具。\n";
  u += "  - 若配置 Prometheus，请确保执行机可访问对应地址。\n";
  u += "\n自动化:\n";
  u +=
      "  --fail-on string (可选) 诊断完成后若有节点或 Pod 达到该级别 (warning/danger) 或更严重，以退出码 3 结束。\n";
  u += fmt::format(
      "  ./{} diff <旧报告目录> <新报告目录>  对比两次运行的 metrics.json，"
      "生成 diff.html 与 diff.json (写入新报告目录)。\n",
      program);
  u += "\nkubectl 参数:\n";
  u += "  --context string    (可选) 使用 kubeconfig 中的指定上下文访问集群 (默认: 当前上下文)。\n";
  u +=
      "  --kubeconfig string (可选) 指定 kubeconfig 文件路径 (默认: KUBECONFIG 或 ~/.kube/config)。\n";
  u +=
      fmt::format("  --kubectl-per-call  (可选) {}。\n", findFlag("kubectl-per-call")->description);
  u += "  作为 kubectl 插件运行时, 参数写在插件名之后: kubectl pelorin --context prod -n default\n";
  return u;
}

void printUsage(std::string_view program) {
  std::string u = usageText(program);
  std::fwrite(u.data(), 1, u.size(), stderr);
  std::fflush(stderr);
}

// argv[0] is skipped, and out is written only for Run. Help prints just the usage with status 0;
// Error prints its message line first, then the usage, with status 2.
int parseCommandLine(int argc, char** argv, CliFlags& out) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagParse r = parseFlags(args);
  if (r.outcome == FlagParse::Outcome::Run) {
    out = r.flags;
    return -1;
  }
  std::string program = programName(argc > 0 ? argv[0] : "");
  if (r.outcome == FlagParse::Outcome::Error) {
    std::string line = r.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  printUsage(program);
  return exitStatusOf(r.outcome);
}

}  // namespace pelorin
