// Whole-run scale benchmark: the pelorin binary against a synthetic cluster
// of 500 nodes and 10,000 pods (200 of them Java, answering with captured
// real JDK tool output), served by the instant stand-in kubectl of
// bench/scale_kubectl.c. Driven by bench/scale_bench.sh.
//
//   scale_bench gen DIR SOURCE_DIR       writes the cluster's answers to DIR
//   scale_bench run PELORIN DIR          runs pelorin once and prints figures
//
// Figures: wall time (and wall time minus the run's fixed pause), pelorin's
// own CPU time (user + sys of the process itself, read from /proc/PID/stat
// after it ended but before it is reaped, so no child is in it), peak
// resident memory (VmHWM sampled while it runs; ru_maxrss at the end), the
// most threads and direct child processes alive at once (sampled from /proc
// every few milliseconds) and, from the stand-in's own counters, the most
// kubectl calls of each kind that ran at once, against the pool sizes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "k8s_listing_gen.h"

namespace fs = std::filesystem;
using namespace pelorin::bench;

namespace {

constexpr int kNodes = 500;
constexpr int kPods = 10000;
constexpr int kNamespaces = 40;
constexpr int kJavaEvery = 50;  // pod p runs Java when p % 50 == 0: 200 pods

// Kinds of kubectl call, in the order of the stand-in's counters.
struct Kind {
  const char* name;
  long limit;  // the most that may run at once; 0: not checked
};
const Kind kKinds[] = {
    {"all calls", 21},  // the pod visits (20) beside kubectl top
    {"listings", 1},      {"node summaries", 1}, {"node logs + events", 10}, {"top", 1},
    {"first visits", 10}, {"JVM captures", 10},  {"in-pod samples", 20},     {"path checks", 1},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

std::string podList() {
  std::string out = "{\"apiVersion\":\"v1\",\"items\":[";
  for (int p = 0; p < kPods; ++p) {
    if (p) out += ",";
    out += genPod(p, kNodes, kNamespaces, p % kJavaEvery == 0);
  }
  out += "],\"kind\":\"List\",\"metadata\":{\"resourceVersion\":\"\"}}\n";
  return out;
}

std::string osLog(int n) { return genNodeLog(n, kNamespaces); }

std::string topNodes() {
  std::string out;
  for (int n = 0; n < kNodes; ++n)
    out += fmt::format("node-{:03d}   {}m   {}%   {}Mi   {}%\n", n, 800 + n % 700, 10 + n % 80,
                       7000 + n, 22 + n % 70);
  return out;
}

std::string topPods() {
  std::string out;
  for (int p = 0; p < kPods; ++p)
    out += fmt::format("team-{}   {}-{}-7d9f6c-{:05d}   {}m   {}Mi\n", p % kNamespaces,
                       p % kJavaEvery == 0 ? "svc" : "web", p, p, 5 + p % 900, 100 + p % 1500);
  return out;
}

const char* kIOSample =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "12000 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0A00020F:1F90 0A000105:C350 01 00000000:00000000 02:0009A3E1 00000000  1000        0 "
    "12001 2 0000000000000000 20 4 30 10 -1\n"
    "   2: 0A00020F:1F90 0A000106:C351 08 00000000:00000000 00:00000000 00000000  1000        0 "
    "12002 1 0000000000000000 20 4 30 10 -1\n"
    "-\n"
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:   96522     660    0    0    0     0          0         0    96522     660    0    "
    "0    0     0       0          0\n"
    "  eth0: 81234567  442900    0    0    0     0          0         0 12345678  231400    0    "
    "0    0     0       0          0\n"
    "-\n"
    "8:0 rbytes=1048576 wbytes=4194304 rios=10 wios=20 dbytes=0 dios=0\n"
    "-\n"
    "37\n";

int generate(const fs::path& dir, const fs::path& source) {
  fs::create_directories(dir / "summary");
  fs::create_directories(dir / "oslog");
  writeFile(dir / "nodes.json", genNodeList(kNodes));
  for (int n = 0; n < kNodes; ++n) {
    std::string name = fmt::format("node-{:03d}", n);
    writeFile(dir / "summary" / name, genNodeSummary(n));
    writeFile(dir / "oslog" / name, osLog(n));
  }
  writeFile(dir / "pods.json", podList());
  writeFile(dir / "events.txt",
            "Back-off restarting failed container app in pod app_team(0c8f2e)\n"
            "Readiness probe failed: HTTP probe failed with statuscode: 503\n");
  writeFile(dir / "top_nodes.txt", topNodes());
  writeFile(dir / "top_pods.txt", topPods());
  writeFile(dir / "io.txt", kIOSample);
  fs::remove_all(dir / "jvm");
  fs::copy(source / "tests/fixtures/jvm", dir / "jvm", fs::copy_options::recursive);
  std::printf("generated %d nodes, %d pods (%d Java) in %s; pods.json %.1f MiB\n", kNodes, kPods,
              kPods / kJavaEvery, dir.c_str(), fs::file_size(dir / "pods.json") / 1048576.0);
  return 0;
}

// ---- the run ----

/// A field "Key:   N kB" of /proc/PID/status, or -1.
long statusField(const std::string& status, const char* key) {
  size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
}

std::string readSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

/// The fields of /proc/PID/stat after the command name, split at blanks
/// (index 0 is the state, field 3 of the file).
std::vector<std::string> statFields(pid_t pid) {
  std::string s = readSmall(fmt::format("/proc/{}/stat", pid));
  std::vector<std::string> out;
  size_t close = s.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream in(s.substr(close + 2));
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

/// User + sys clock ticks of one thread, or -1.
long threadTicks(pid_t pid, pid_t tid) {
  std::string s = readSmall(fmt::format("/proc/{}/task/{}/stat", pid, tid));
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(s.substr(close + 2));
  std::vector<std::string> f;
  std::string w;
  while (in >> w) f.push_back(w);
  return f.size() > 12 ? std::atol(f[11].c_str()) + std::atol(f[12].c_str()) : -1;
}

/// Number of processes whose parent is `pid`.
int childCount(pid_t pid) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::vector<std::string> f = statFields(std::atoi(e->d_name));
    if (f.size() > 1 && std::atoi(f[1].c_str()) == pid) ++n;
  }
  ::closedir(d);
  return n;
}

struct Sampled {
  long hwmKiB = 0;
  long threads = 0;
  int children = 0;
  long samples = 0;
  long mainTicks = 0;  // the main thread's user + sys, last seen
};

int run(const std::string& pelorin, const fs::path& dir) {
  const fs::path work = dir / "run";
  fs::remove_all(work);
  fs::remove_all(dir / "state");
  fs::create_directories(work);
  fs::create_directories(dir / "state");
  writeFile(work / "config.yaml",
            "target_namespace: \"\" \ntarget_pods: []\nprom_url: \"\" \n"
            "sample_interval: 1\nsample_count: 1\n");
  // Shared counters of the stand-in: two longs per kind.
  writeFile(dir / "state/active", std::string(sizeof(long) * 2 * kKindCount, '\0'));

  const std::string bin = fs::absolute(dir / "bin").string();
  const std::string path =
      bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::string data = fs::absolute(dir).string();
  const std::string out = fs::absolute(work / "out").string();

  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) _exit(127);
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("SCALE_KUBECTL_DATA", data.c_str(), 1);
    int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(console, 1);
    ::dup2(console, 2);
    ::execl(pelorin.c_str(), pelorin.c_str(), "-d", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  Sampled s;
  siginfo_t info{};
  while (true) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    std::string status = readSmall(fmt::format("/proc/{}/status", pid));
    s.hwmKiB = std::max(s.hwmKiB, statusField(status, "VmHWM:"));
    s.threads = std::max(s.threads, statusField(status, "Threads:"));
    s.children = std::max(s.children, childCount(pid));
    if (long t = threadTicks(pid, pid); t >= 0) s.mainTicks = t;
    ++s.samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Ended but not yet reaped: its own times are still there, children apart.
  std::vector<std::string> f = statFields(pid);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double user = f.size() > 14 ? std::atof(f[11].c_str()) / tick : -1;
  double sys = f.size() > 14 ? std::atof(f[12].c_str()) / tick : -1;
  double childCpu =
      f.size() > 14 ? (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / tick : -1;
  int wstatus = 0;
  rusage ru{};
  ::wait4(pid, &wstatus, 0, &ru);

  const double pause = 1.0;  // the sampling task's one interval sleep (1 x 1 s)
  uintmax_t largest = fs::file_size(dir / "pods.json");
  std::printf("exit status %d\n", WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
  std::printf("wall %.2f s, minus the fixed %.0f s pause %.2f s\n", wall, pause, wall - pause);
  std::printf(
      "pelorin own CPU %.2f s (user %.2f s + sys %.2f s; target < 3 s); its children %.2f s\n",
      user + sys, user, sys, childCpu);
  std::printf("  of which the main thread %.2f s (last sample), the worker threads the rest\n",
              s.mainTicks / tick);
  std::printf(
      "peak RSS %.1f MiB sampled (VmHWM), %.1f MiB ru_maxrss = %.2f x the largest kubectl "
      "output (%.1f MiB; target < 2.5 x)\n",
      s.hwmKiB / 1024.0, ru.ru_maxrss / 1024.0,
      static_cast<double>(std::max<long>(s.hwmKiB, ru.ru_maxrss)) * 1024 / largest,
      largest / 1048576.0);
  std::printf("most threads at once %ld, most child processes at once %d (%ld samples)\n",
              s.threads, s.children, s.samples);

  int fd = ::open((dir / "state/active").c_str(), O_RDONLY);
  std::vector<long> counters(2 * kKindCount, 0);
  if (fd >= 0) {
    if (::read(fd, counters.data(), counters.size() * sizeof(long)) < 0)
      counters.assign(counters.size(), 0);
    ::close(fd);
  }
  bool within = true;
  for (int k = 0; k < kKindCount; ++k) {
    long peak = counters[2 * k + 1];
    bool ok = peak <= kKinds[k].limit;
    within = within && ok;
    std::printf("  kubectl %-20s at once: %3ld (pool %ld)%s\n", kKinds[k].name, peak,
                kKinds[k].limit, ok ? "" : "  OVER");
  }
  size_t rawFiles = 0;
  for (const auto& report : fs::directory_iterator(work / "out"))
    if (report.path().filename().string().rfind("pelorin_report_", 0) == 0 &&
        fs::exists(report.path() / "raw"))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(report.path() / "raw"))
        ++rawFiles;
  std::printf("report: %zu raw snapshot files\n", rawFiles);
  bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 && within && user + sys < 3 &&
            static_cast<double>(std::max<long>(s.hwmKiB, ru.ru_maxrss)) * 1024 < 2.5 * largest;
  std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "gen") return generate(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "run") return run(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s gen DIR SOURCE_DIR | run PELORIN DIR\n", argv[0]);
  return 2;
}
