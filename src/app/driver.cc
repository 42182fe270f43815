#include "app/driver.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/config.h"
#include "app/diff_command.h"
#include "app/fail_on.h"
#include "app/flags.h"
#include "app/output_tree.h"
#include "app/permissions.h"
#include "app/stages.h"
#include "app/version.h"
#include "exec/kube_call.h"
#include "exec/kube_proxy.h"
#include "exec/runner.h"
#include "model/patterns.h"
#include "model/report.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/paths.h"

namespace pelorin {
namespace {

constexpr std::string_view kRule = "=========================================================";

void printOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printVersion(const std::string& program) {
  printOut(fmt::format("{} version {}\nbuild time: {}\ngit commit: {}\n", program, ScriptVersion,
                       BuildTime, GitCommit));
}

/// No argument at all and no config.yaml: show how to use the program and
/// leave a default file to edit. Returns the exit status.
int firstStart(const std::string& program, const CliFlags& flags) {
  printUsage(program);
  printOut(fmt::format(
      "\n⚠️ [提示] 未检测到参数及默认的 {}，已自动生成。请修改配置或使用参数运行。\n",
      flags.conf));
  PelorinConfig unused;
  int status = loadOrInitConfig(flags, unused);
  return status >= 0 ? status : 0;
}

void logBanner(const CliFlags& cli, int cpus, int64_t threads) {
  const std::string title = fmt::format(" 🚀 Pelorin ({})", ScriptVersion);
  logLine(kRule);
  logLine(title);
  logf(" 采集模式: {} | CPU核心数: {} | 实际并发数: {}", cli.mode, cpus, threads);
  logLine(kRule);
  logLine(title);
  logLine(kRule);
}

/// Takes SIGINT and SIGTERM for the run: both are blocked in every thread
/// (threads started later inherit the mask; children get an empty one) and
/// arrive at one thread of their own, which does the work a signal handler
/// could not: the first marks the run interrupted and stops every child; a
/// second ends the process at once.
void watchSignals() {
  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (runInterrupted()) ::_exit(128 + interruptSignal());
      noteInterrupt(sig);
      stopAllChildren();
    }
  }).detach();
}

/// The closing lines of an interrupted run; its exit status (128 + signal).
int closeInterrupted(const RunContext& ctx, bool reportWritten) {
  const int sig = interruptSignal();
  logLine(kRule);
  logf(
      " 🛑 运行已中断 (interrupted by {}) | 已停止全部子进程，报告仅含中断前采集到的数据",
      sig == SIGINT ? "SIGINT" : "SIGTERM");
  if (reportWritten) logf(" 📁 报告目录: {}", ctx.reportDir);
  logLine(kRule);
  return 128 + sig;
}

/// Starts the run's kubectl proxy unless --kubectl-per-call asks for none;
/// when it does not come up, the run's calls take the per-process path.
void settleProxy(KubeProxy& proxy, KubeTarget& kube) {
  if (kube.perCall) return;
  startKubeProxy(proxy, kube);
  kube.proxySocket = proxy.socketPath();
  if (kube.proxySocket.empty()) fallBackToPerCall(proxy.failure());
}

}  // namespace

int logicalCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

int autoThreadsFor(int cpus) { return cpus / 2 < 1 ? 1 : cpus / 2; }

std::string runTimestamp(const std::tm& t) {
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

int runMain(int argc, char** argv) {
  if (argc > 1 && argv[1] == kDiffCommand)
    return runDiffCommand(std::vector<std::string>(argv + 2, argv + argc));
  compilePatterns();
  CliFlags cli;
  if (int status = parseCommandLine(argc, argv, cli); status >= 0) return status;
  const std::string program = programName(argc > 0 ? argv[0] : "");
  if (cli.showVersion) {
    printVersion(program);
    return 0;
  }
  if (argc <= 1 && configFileMissing(cli.conf)) return firstStart(program, cli);
  // The run's context is complete before any stage or worker starts and
  // read-only afterwards.
  RunContext ctx;
  if (int status = loadOrInitConfig(cli, ctx.config); status >= 0) return status;
  ctx.kube.target = {cli.context, cli.kubeconfig, cli.kubectlPerCall, ""};
  watchSignals();

  const int cpus = logicalCpuCount();
  const int64_t threads = cli.threads > 0 ? cli.threads : autoThreadsFor(cpus);

  ctx.start = std::chrono::steady_clock::now();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ctx.timeStr = runTimestamp(local);

  RunDirs dirs = setupDirectories(cli.dir, ctx.timeStr);
  ctx.reportDir = std::move(dirs.reportDir);
  ctx.rawDir = std::move(dirs.rawDir);
  logBanner(cli, cpus, threads);

  GlobalReport report;
  report.Nodes.emplace();
  report.PromEnabled = !ctx.config.PromUrl.empty();
  report.ScriptVersion = ScriptVersion;
  // Stopped (with its socket removed) on every return from here; its
  // guardian stops it when the process ends any other way.
  KubeProxy proxy;
  settleProxy(proxy, ctx.kube.target);
  if (int status = settleClusterAccess(ctx, report); status >= 0) return status;

  const bool written = runStages(report, ctx, defaultStages());
  if (runInterrupted()) return closeInterrupted(ctx, written);
  if (!written) return 0;

  logLine(kRule);
  logf(" 🎉 诊断完成 | 耗时: {}", report.TimeCost);
  logf(" 📁 报告目录: {}", ctx.reportDir);
  logLine(kRule);
  FailOnVerdict verdict = failOnVerdict(report, cli.failOn);
  if (!verdict.line.empty()) logLine(verdict.line);
  return verdict.status;
}

}  // namespace pelorin
