#include "exec/kube_proxy.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

#include "exec/commands.h"
#include "exec/proxy_http.h"
#include "util/interrupt.h"

namespace pelorin {
namespace {

/// The descriptor the guardian keeps its pipe end at.
constexpr int kGuardianFd = 3;

/// How long the guardian retries removing the directory while a dying
/// proxy may still create its socket.
constexpr int kRemoveTries = 40;
constexpr useconds_t kRemovePauseUs = 50000;

/// Points standard input, output and error at /dev/null (async-signal-safe).
void stdioToNull() {
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return;
  for (int target = 0; target <= 2; ++target)
    if (fd != target) ::dup2(fd, target);
  if (fd > 2) ::close(fd);
}

/// Reads exactly `n` bytes unless the pipe closes first.
bool readFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

/// The guardian, after the fork: only async-signal-safe calls. Learns the
/// process's pid from the pipe, waits for the pipe to close, then kills the
/// process group and removes the socket and the directory.
[[noreturn]] void guardianMain(int readFd, const char* socketPath, const char* dir) {
  ::setpgid(0, 0);  // out of the terminal's group: Ctrl-C goes to the run only
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  if (readFd != kGuardianFd) ::dup2(readFd, kGuardianFd);
  stdioToNull();
  ::syscall(SYS_close_range, kGuardianFd + 1, ~0U, 0);
  pid_t pid = -1;
  if (!readFull(kGuardianFd, &pid, sizeof pid)) pid = -1;
  char c;
  while (readFull(kGuardianFd, &c, 1)) {
  }
  if (pid > 0) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (int i = 0; i < kRemoveTries; ++i) {
    ::unlink(socketPath);
    if (::rmdir(dir) == 0 || errno == ENOENT) break;
    ::usleep(kRemovePauseUs);
  }
  ::_exit(0);
}

/// Starts `argv` in a process group of its own, stdio on /dev/null, no
/// signal blocked, killed when the starting thread ends. -1 when fork fails.
pid_t spawnBelted(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  stdioToNull();
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

GuardedProcess::~GuardedProcess() { stop(); }

bool GuardedProcess::start(const std::vector<std::string>& argv, const std::string& dir,
                           const std::string& socketPath) {
  dir_ = dir;
  socket_ = socketPath;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    stop();
    return false;
  }
  guardian_ = ::fork();
  if (guardian_ == 0) {
    ::close(fds[1]);
    guardianMain(fds[0], socket_.c_str(), dir_.c_str());
  }
  ::close(fds[0]);
  pipeWrite_ = fds[1];
  if (guardian_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    stop();
    return false;
  }
  pid_ = spawnBelted(argv);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    stop();
    return false;
  }
  if (::write(pipeWrite_, &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) {
    error_ = std::string("guardian: ") + std::strerror(errno);
    stop();
    return false;
  }
  return true;
}

bool GuardedProcess::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return true;
  return info.si_pid != 0;
}

void GuardedProcess::stop() {
  if (pipeWrite_ >= 0) {
    ::close(pipeWrite_);
    pipeWrite_ = -1;
  }
  if (guardian_ > 0) reap(guardian_);
  guardian_ = -1;
  if (pid_ > 0) {
    // Not reaped until here, so the pid is still this process's own.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  pid_ = -1;
  if (!dir_.empty()) {
    ::unlink(socket_.c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }
}

std::vector<std::string> argvKubeProxy(const KubeTarget& kube, const std::string& socketPath) {
  std::vector<std::string> argv = kubectlArgv(kube);
  argv.insert(argv.end(), {"proxy", "--unix-socket=" + socketPath, "--reject-paths=^$"});
  return argv;
}

namespace {

/// The longest directory the socket goes into: sun_path holds 108 bytes.
constexpr size_t kMaxSocketDir = 80;

/// A fresh private directory (mode 0700) for the socket; empty on failure.
std::string makeSocketDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp && std::strlen(tmp) < kMaxSocketDir ? tmp : "/tmp";
  std::string pattern = base + "/pelorin-proxy-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

/// Waits until the proxy answers GET /version; "" then, else why not.
std::string waitUntilAnswering(const GuardedProcess& process, const std::string& socketPath) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProxyReadySec);
  while (std::chrono::steady_clock::now() < deadline) {
    if (runInterrupted()) return "interrupted";
    if (process.ended()) return "kubectl proxy exited";
    ProxyAnswer a = proxyRequest(socketPath, {"GET", "/version", ""}, 2);
    if (a.status == 200) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "kubectl proxy did not answer within " + std::to_string(kProxyReadySec) + " s";
}

}  // namespace

void startKubeProxy(KubeProxy& proxy, const KubeTarget& kube) {
  const std::string dir = makeSocketDir();
  if (dir.empty()) {
    proxy.failure_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  proxy.socket_ = dir + "/kube.sock";
  if (!proxy.process_.start(argvKubeProxy(kube, proxy.socket_), dir, proxy.socket_)) {
    proxy.failure_ = proxy.process_.error();
    return;
  }
  proxy.failure_ = waitUntilAnswering(proxy.process_, proxy.socket_);
  proxy.ready_ = proxy.failure_.empty();
  if (!proxy.ready_) proxy.process_.stop();
}

}  // namespace pelorin
