#include "exec/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <mutex>
#include <set>

#include "util/interrupt.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/progress.h"

extern char** environ;

namespace pelorin {
namespace {

const char* signalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    case SIGQUIT:
      return "quit";
    case SIGABRT:
      return "aborted";
    case SIGSEGV:
      return "segmentation fault";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGILL:
      return "illegal instruction";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGUSR2:
      return "user defined signal 2";
    default:
      return nullptr;
  }
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string failureText(const ProcessOutcome& o) {
  if (!o.started) return o.startError;
  if (o.signal != 0) {
    const char* name = signalName(o.signal);
    return name ? std::string("signal: ") + name : "signal: signal " + std::to_string(o.signal);
  }
  if (o.exitStatus != 0) return "exit status " + std::to_string(o.exitStatus);
  return "";
}

namespace {

/// posix_spawn form of spawnChild.
/// Starts argv[0] from PATH in a process group of its own, with standard
/// input and error on /dev/null and standard output on `stdoutFd` (or
/// /dev/null when it is negative). Returns the child's pid, or -1 with
/// `error` set.
[[maybe_unused]] pid_t spawnChildPosix(const std::vector<std::string>& argv, int stdoutFd,
                                       std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that a kill reaches every grandchild.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "exec: \"" + argv[0] + "\": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

/// Makes `fd` (opened close-on-exec) the descriptor `target` that survives
/// the exec; the copy at `fd` itself closes at the exec.
bool placeAt(int fd, int target) {
  if (fd < 0) return false;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

/// Starts argv[0] from PATH in a process group of its own, with standard
/// input and error on /dev/null and standard output on `stdoutFd` (or
/// /dev/null when it is negative), SIGPIPE at its default and no signal
/// blocked. Returns the child's pid, or -1 with `error` set.
///
/// A plain vfork: the child runs on this thread's stack until its exec,
/// which saves posix_spawn's mapping and unmapping of a child stack (in a
/// process of many threads each unmap flushes the TLB of every core they
/// ran on). Until the exec the child shares this process's memory, so it
/// only makes system calls and writes one local; no signal handler is ever
/// installed in this program, so none can run there. ThreadSanitizer turns
/// a vfork into a fork, where the exec error would not come back: it gets
/// posix_spawn.
pid_t spawnChild(const std::vector<std::string>& argv, int stdoutFd, std::string& error) {
#if defined(__SANITIZE_THREAD__)
  return spawnChildPosix(argv, stdoutFd, error);
#else
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  volatile int execErrno = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = stdoutFd >= 0 ? stdoutFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!placeAt(in, 0) || !placeAt(out, 1) || !placeAt(err, 2)) {
      execErrno = errno;
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    execErrno = errno;
    ::_exit(127);
  }
  if (pid < 0) {
    error = "exec: \"" + argv[0] + "\": " + std::strerror(errno);
    return -1;
  }
  if (execErrno != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = "exec: \"" + argv[0] + "\": " + std::strerror(execErrno);
    return -1;
  }
  return pid;
#endif
}

/// The live children, each the leader of its own process group. A child is
/// started and entered under the lock, and the interruption is checked under
/// it, so that stopAllChildren misses none and none starts after it.
struct Children {
  std::mutex mu;
  std::set<pid_t> live;
};

Children& children() {
  static Children c;
  return c;
}

/// spawnChild for a run that was not interrupted, with the child entered
/// among the live ones.
pid_t spawnTracked(const std::vector<std::string>& argv, int stdoutFd, std::string& error) {
  Children& c = children();
  std::lock_guard<std::mutex> lock(c.mu);
  if (runInterrupted()) {
    error = "interrupted";
    return -1;
  }
  pid_t pid = spawnChild(argv, stdoutFd, error);
  if (pid > 0) c.live.insert(pid);
  return pid;
}

void forgetChild(pid_t pid) {
  Children& c = children();
  std::lock_guard<std::mutex> lock(c.mu);
  c.live.erase(pid);
}

/// The deadline of one child and the one kill of its group when it passes.
struct ChildDeadline {
  pid_t pid;
  bool limited;
  Clock::time_point at;
  bool killed = false;

  /// Kills the child's whole group once; true when this call did it.
  bool kill() {
    if (killed) return false;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    killed = true;
    return true;
  }
};

/// Reads `fd` to its end, handing each piece to `out`, killing the child's group when the
/// deadline passes or the output passes `maxOutput` bytes (then `cut` is
/// set and the rest is not read). After a kill it keeps reading only
/// briefly: a process that escaped the group may still hold the pipe, and
/// the call must return promptly. Closes `fd`.
void readUntilDeadline(int fd, ChildDeadline& deadline, const OutputSink& out, size_t maxOutput,
                       bool& cut) {
  char buf[65536];
  size_t taken = 0;
  auto drainUntil = Clock::time_point::max();
  while (true) {
    int waitMs = -1;
    auto now = Clock::now();
    if (deadline.limited && !deadline.killed) {
      if (now >= deadline.at) {
        deadline.kill();
        drainUntil = now + std::chrono::milliseconds(200);
        continue;
      }
      waitMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - now).count() + 1);
    } else if (deadline.killed) {
      if (now >= drainUntil) break;
      waitMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(drainUntil - now).count() + 1);
    }
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, waitMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    size_t piece = static_cast<size_t>(n);
    if (!cut && taken + piece > maxOutput) {
      out(std::string_view(buf, maxOutput - taken));
      out(kOutputCutMark);
      cut = true;
      ::kill(-deadline.pid, SIGKILL);
      ::kill(deadline.pid, SIGKILL);
      break;
    }
    taken += piece;
    out(std::string_view(buf, piece));
  }
  ::close(fd);
}

/// Waits for the child to end, keeping its deadline, and returns its wait
/// status (0 when it cannot be had). When the deadline passed, the rest of
/// the group is killed too: the shell may have exited while children it
/// started live on.
int reapChild(ChildDeadline& deadline) {
  int status = 0;
  // A pidfd becomes readable when the child ends: the wait for a child with a
  // deadline sleeps once instead of polling.
  int pidfd = deadline.limited && !deadline.killed
                  ? static_cast<int>(::syscall(SYS_pidfd_open, deadline.pid, 0))
                  : -1;
  while (true) {
    pid_t w = ::waitpid(deadline.pid, &status, deadline.limited && !deadline.killed ? WNOHANG : 0);
    if (w == deadline.pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      status = 0;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline.at) {
      deadline.kill();
      continue;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - now).count() + 1;
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      ::usleep(2000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (deadline.killed) ::kill(-deadline.pid, SIGKILL);
  return status;
}

}  // namespace

namespace {

/// runProcess with the output handed to `sink`, or discarded when it is null.
ProcessOutcome runProcessWith(const std::vector<std::string>& argv, int64_t timeoutSec,
                              const OutputSink* sink, size_t maxOutput) {
  ProcessOutcome out;
  if (argv.empty()) {
    out.startError = "exec: no command";
    return out;
  }
  const bool captureStdout = sink != nullptr;
  int pipefd[2] = {-1, -1};
  if (captureStdout && ::pipe2(pipefd, O_CLOEXEC) != 0) {
    out.startError = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  pid_t pid = spawnTracked(argv, captureStdout ? pipefd[1] : -1, out.startError);
  if (captureStdout) ::close(pipefd[1]);
  if (pid < 0) {
    if (captureStdout) ::close(pipefd[0]);
    return out;
  }
  out.started = true;

  const bool limited = timeoutSec > 0;
  ChildDeadline deadline{pid, limited,
                         Clock::now() + std::chrono::seconds(limited ? timeoutSec : 0)};
  if (captureStdout) readUntilDeadline(pipefd[0], deadline, *sink, maxOutput, out.cut);
  int status = reapChild(deadline);
  forgetChild(pid);
  out.timedOut = deadline.killed;
  if (WIFEXITED(status)) {
    out.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

void warnOnFailure(const std::string& c, const ProcessOutcome& o, int64_t timeoutSec) {
  if (o.cut)
    logf("⚠️ [警告] 命令输出超过 {} MiB 上限，已截断: {}",
         kMaxCommandOutput >> 20, c);
  // After an interruption every command fails: the run says so once.
  if (runInterrupted()) return;
  std::string failure = failureText(o);
  if (failure.empty() && !o.timedOut) return;
  progressNoteFailure();
  if (o.timedOut) {
    logf("⚠️ [警告] 命令执行超时: {} | timeout={}s", c, timeoutSec);
  } else {
    logf("⚠️ [警告] 命令执行失败: {} | err={}", c, failure);
  }
}

ProcessOutcome runProcess(const std::vector<std::string>& argv, int64_t timeoutSec,
                          bool captureStdout, size_t maxOutput) {
  std::string output;
  OutputSink keep = [&output](std::string_view piece) { output.append(piece); };
  ProcessOutcome out = runProcessWith(argv, timeoutSec, captureStdout ? &keep : nullptr, maxOutput);
  out.output = std::move(output);
  return out;
}

ProcessOutcome runProcessStreaming(const std::vector<std::string>& argv, int64_t timeoutSec,
                                   const OutputSink& sink) {
  return runProcessWith(argv, timeoutSec, &sink, kMaxCommandOutput);
}

std::string runCmd(const std::string& c) {
  ProcessOutcome o = runProcess({"sh", "-c", c}, 0);
  warnOnFailure(c, o, 0);
  return std::move(o.output);
}

std::string runCmdWithTimeout(const std::string& c, int64_t timeoutSec, size_t maxOutput) {
  ProcessOutcome o = runProcess({"sh", "-c", c}, timeoutSec, true, maxOutput);
  warnOnFailure(c, o, timeoutSec);
  return std::move(o.output);
}

void runCmdStreaming(const std::string& c, int64_t timeoutSec, const OutputSink& sink) {
  warnOnFailure(c, runProcessStreaming({"sh", "-c", c}, timeoutSec, sink), timeoutSec);
}

void stopAllChildren() {
  Children& c = children();
  std::lock_guard<std::mutex> lock(c.mu);
  for (pid_t pid : c.live) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

std::optional<std::string> writeFileLogged(const std::string& filePath, std::string_view data,
                                           unsigned perm) {
  auto fail = [&](int err) {
    return std::optional<std::string>("write file " + filePath + ": " + std::strerror(err));
  };
  int fd = openOwnFile(filePath, O_WRONLY, OnExisting::Truncate, perm);
  if (fd < 0) return fail(errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return std::nullopt;
}

}  // namespace pelorin
