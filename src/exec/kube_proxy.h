// The run's kubectl proxy: one "kubectl proxy" on a Unix socket in a private
// directory, through which the run's cluster calls go instead of one kubectl
// process each. A guardian process watches the run: however the run ends
// (its end, an error, Ctrl-C, a SIGKILL), the proxy's process group is killed
// and the socket and its directory are removed.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "model/kube_target.h"

namespace pelorin {

/// How long the proxy may take to answer its first request.
inline constexpr int kProxyReadySec = 10;

/// A process under a guardian: `argv` started in a process group of its own
/// (standard input and output on /dev/null, killed with the thread that
/// started it as a second belt), and a guardian process that holds the read
/// end of a pipe whose write end only this object holds. When the pipe closes
/// (stop(), or this process dying any way), the guardian kills the process
/// group, removes `socketPath` and the directory `dir`, and exits.
class GuardedProcess {
 public:
  GuardedProcess() = default;
  GuardedProcess(const GuardedProcess&) = delete;
  GuardedProcess& operator=(const GuardedProcess&) = delete;
  /// Stops the process (stop()).
  ~GuardedProcess();

  /// Starts the guardian, then `argv` (searched on PATH). False with
  /// `error()` set when either could not start; whatever did start is
  /// stopped and `dir` removed.
  bool start(const std::vector<std::string>& argv, const std::string& dir,
             const std::string& socketPath);

  /// Whether the process has ended (it is not reaped, so its pid stays its own).
  bool ended() const;

  /// Closes the pipe, waits for the guardian to clean up, and reaps the
  /// process. Idempotent.
  void stop();

  pid_t pid() const { return pid_; }
  pid_t guardianPid() const { return guardian_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  pid_t guardian_ = -1;
  int pipeWrite_ = -1;
  std::string dir_;
  std::string socket_;
  std::string error_;
};

/// "kubectl [--kubeconfig K] [--context C] proxy --unix-socket=SOCKET
/// --reject-paths=^$": the run's proxy, with the exec and attach paths that
/// kubectl proxy refuses by default let through (the socket's directory,
/// mode 0700, keeps other local users out).
std::vector<std::string> argvKubeProxy(const KubeTarget& kube, const std::string& socketPath);

/// The run's proxy: started by startKubeProxy, stopped when destroyed.
class KubeProxy {
 public:
  /// The socket once the proxy answers, else empty.
  const std::string& socketPath() const { return ready_ ? socket_ : empty_; }
  /// Why the proxy is not up (empty while it is).
  const std::string& failure() const { return failure_; }
  void stop() { process_.stop(); }

 private:
  friend void startKubeProxy(KubeProxy& proxy, const KubeTarget& kube);
  GuardedProcess process_;
  std::string socket_;
  std::string failure_;
  std::string empty_;
  bool ready_ = false;
};

/// Starts the run's proxy for `kube` in a fresh directory (mkdtemp under
/// TMPDIR, else /tmp: a socket path must stay under 108 bytes) and waits up
/// to kProxyReadySec for it to answer GET /version. When it does not, it is
/// stopped, its directory removed, and `proxy.failure()` says why.
void startKubeProxy(KubeProxy& proxy, const KubeTarget& kube);

}  // namespace pelorin
