#include "exec/runner.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/log.h"
#include "util/progress.h"

extern char** environ;

namespace pelorin {
namespace {

const char* signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGABRT: return "aborted";
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGILL: return "illegal instruction";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    default: return nullptr;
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

ProcessOutcome runProcess(const std::vector<std::string>& argv, int64_t timeoutSec,
                          bool captureStdout) {
  ProcessOutcome out;
  if (argv.empty()) {
    out.startError = "exec: no command";
    return out;
  }
  int pipefd[2] = {-1, -1};
  if (captureStdout && ::pipe2(pipefd, O_CLOEXEC) != 0) {
    out.startError = std::string("pipe: ") + std::strerror(errno);
    return out;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureStdout) {
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (captureStdout) ::close(pipefd[1]);
  if (rc != 0) {
    if (captureStdout) ::close(pipefd[0]);
    out.startError = "exec: \"" + argv[0] + "\": " + std::strerror(rc);
    return out;
  }
  out.started = true;

  const bool limited = timeoutSec > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(limited ? timeoutSec : 0);
  bool killed = false;
  auto killGroup = [&] {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
      out.timedOut = true;
    }
  };

  if (captureStdout) {
    char buf[65536];
    int fd = pipefd[0];
    // After a kill, keep reading only briefly: a process that escaped the
    // group may still hold the pipe, and the call must return promptly.
    auto drainUntil = Clock::time_point::max();
    while (true) {
      int waitMs = -1;
      auto now = Clock::now();
      if (limited && !killed) {
        if (now >= deadline) {
          killGroup();
          drainUntil = now + std::chrono::milliseconds(200);
          continue;
        }
        waitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
      } else if (killed) {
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
      out.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  // Reap the child; keep the deadline while waiting.
  int status = 0;
  while (true) {
    pid_t w = ::waitpid(pid, &status, limited && !killed ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      status = 0;
      break;
    }
    if (Clock::now() >= deadline) {
      killGroup();
      continue;
    }
    ::usleep(2000);
  }
  // The shell may have exited while children it started live on: end them too
  // when the deadline had passed.
  if (killed) ::kill(-pid, SIGKILL);
  if (WIFEXITED(status)) {
    out.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

std::string runCmd(const std::string& c) {
  ProcessOutcome o = runProcess({"sh", "-c", c}, 0);
  std::string failure = failureText(o);
  if (!failure.empty()) {
    progressNoteFailure();
    logf("⚠️ [警告] 命令执行失败: {} | err={}", c, failure);
  }
  return std::move(o.output);
}

std::string runCmdWithTimeout(const std::string& c, int64_t timeoutSec) {
  ProcessOutcome o = runProcess({"sh", "-c", c}, timeoutSec);
  std::string failure = failureText(o);
  if (!failure.empty() || o.timedOut) {
    progressNoteFailure();
    if (o.timedOut) {
      logf("⚠️ [警告] 命令执行超时: {} | timeout={}s", c, timeoutSec);
    } else {
      logf("⚠️ [警告] 命令执行失败: {} | err={}", c, failure);
    }
  }
  return std::move(o.output);
}

std::optional<std::string> writeFileLogged(const std::string& filePath, std::string_view data,
                                           unsigned perm) {
  auto fail = [&](int err) {
    return std::optional<std::string>("write file " + filePath + ": " + std::strerror(err));
  };
  int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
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
