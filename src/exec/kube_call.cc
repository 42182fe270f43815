#include "exec/kube_call.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "exec/kube_answers.h"
#include "exec/proxy_http.h"
#include "exec/ws_exec.h"
#include "util/deadline.h"
#include "util/log.h"

namespace pelorin {
namespace {

/// The run's fall-back state: set once, never cleared.
struct Fallback {
  std::atomic<bool> all{false};
  std::atomic<bool> exec{false};
  std::once_flag said;
  /// An exec got through the proxy: the path takes in-pod commands, and
  /// a refusal the API server answers is the pod's own (no such container,
  /// a pod not running), taken as it is without a kubectl process.
  std::atomic<bool> execProven{false};
};

Fallback& fallback() {
  static Fallback f;
  return f;
}

/// The output kubectl prints for the answers `bodies` of `shape`.
std::string shapedText(ProxyShape shape, std::vector<std::string>& bodies) {
  switch (shape) {
    case ProxyShape::CanI:
      return canIText(std::move(bodies[0]));
    case ProxyShape::TopNodes:
      return topNodeRows(std::move(bodies[0]), std::move(bodies[1]));
    case ProxyShape::TopPods:
      return topPodRows(std::move(bodies[0]), true);
    case ProxyShape::TopPodsIn:
      return topPodRows(std::move(bodies[0]), false);
    default:
      return std::move(bodies[0]);
  }
}

/// The call over the proxy; absent when it must take the per-process path
/// after all (nothing ran). An exec whose upgrade was refused leaves the
/// reason in `execRefused`.
std::optional<ProcessOutcome> overProxy(const KubeCall& call, int64_t timeoutSec,
                                        const OutputSink& sink, size_t maxOutput,
                                        std::string& execRefused) {
  if (call.shape == ProxyShape::Exec) {
    ExecOutcome e = execOverProxy(call.proxySocket, call.exec, timeoutSec, sink, maxOutput);
    if (!e.upgradeRefused) {
      if (e.outcome.started) fallback().execProven = true;
      return std::move(e.outcome);
    }
    // Once execs get through, an answered refusal is the pod's: its reason
    // is the failure, and the run's processes do not grow with broken pods.
    if (e.httpStatus != 0 && fallback().execProven) return std::move(e.outcome);
    execRefused = e.outcome.startError;
    return std::nullopt;
  }
  if (call.shape == ProxyShape::Body) {
    ProxyAnswer a =
        proxyRequest(call.proxySocket, call.requests.at(0), timeoutSec, sink, maxOutput);
    if (!a.unreachable) return std::move(a.outcome);
    fallBackToPerCall(a.outcome.startError);
    return std::nullopt;
  }
  // Shaped answers: every request first, then kubectl's text of them; the
  // requests share the call's time limit.
  std::vector<std::string> bodies;
  ProcessOutcome last;
  const StageDeadline deadline{std::chrono::seconds(timeoutSec)};
  for (const ProxyRequest& req : call.requests) {
    const int64_t limit = timeoutSec > 0 ? std::max<int64_t>(1, deadline.limitSec(timeoutSec)) : 0;
    ProxyAnswer a = proxyRequest(call.proxySocket, req, limit, maxOutput);
    if (a.unreachable) {
      fallBackToPerCall(a.outcome.startError);
      return std::nullopt;
    }
    if (!failureText(a.outcome).empty() || a.outcome.timedOut) {
      a.outcome.output.clear();
      return std::move(a.outcome);
    }
    bodies.push_back(std::move(a.outcome.output));
    last = std::move(a.outcome);
  }
  std::string text = shapedText(call.shape, bodies);
  // "kubectl auth can-i" ends with status 1 for its "no".
  if (call.shape == ProxyShape::CanI && text != "yes\n") last.exitStatus = 1;
  sink(text);
  return last;
}

/// After an exec upgrade refused over the proxy, `perProcess` is the same
/// command through kubectl: when kubectl got through, the refusal was the
/// proxy path's own (the API server or the proxy does not take the
/// WebSocket exec) and every later in-pod command takes kubectl; when
/// kubectl failed as well, the refusal was the pod's (no such container, a
/// pod not running) and the proxy stays in use.
ProcessOutcome judgedRefusal(const std::string& execRefused, ProcessOutcome perProcess) {
  if (!execRefused.empty() && perProcess.started && failureText(perProcess).empty() &&
      !perProcess.timedOut)
    fallBackToPerCall(execRefused, true);
  return perProcess;
}

/// The call either way, its output handed to `sink` as it arrives.
ProcessOutcome runStreamed(const KubeCall& call, int64_t timeoutSec, const OutputSink& sink) {
  std::string execRefused;
  if (goesThroughProxy(call))
    if (std::optional<ProcessOutcome> o =
            overProxy(call, timeoutSec, sink, kMaxCommandOutput, execRefused))
      return *o;
  return judgedRefusal(execRefused, runProcessStreaming(processArgv(call), timeoutSec, sink));
}

/// The call either way, its output kept in outcome.output.
ProcessOutcome runKept(const KubeCall& call, int64_t timeoutSec, size_t maxOutput) {
  std::string execRefused;
  if (goesThroughProxy(call)) {
    std::string output;
    std::optional<ProcessOutcome> o = overProxy(
        call, timeoutSec, [&output](std::string_view piece) { output.append(piece); }, maxOutput,
        execRefused);
    if (o) {
      o->output = std::move(output);
      return std::move(*o);
    }
  }
  return judgedRefusal(execRefused, runProcess(processArgv(call), timeoutSec, true, maxOutput));
}

}  // namespace

bool goesThroughProxy(const KubeCall& call) {
  if (call.proxySocket.empty() || fallback().all) return false;
  return call.shape != ProxyShape::Exec || !fallback().exec;
}

void fallBackToPerCall(std::string_view reason, bool execOnly) {
  Fallback& f = fallback();
  (execOnly ? f.exec : f.all) = true;
  std::call_once(f.said, [&] {
    logf(" ⚙️ [提示] kubectl proxy 不可用 ({})，改为每次调用单独启动 kubectl",
         reason);
  });
}

std::vector<std::string> processArgv(const KubeCall& call) {
  if (call.line.empty()) return call.argv;
  return {"sh", "-c", call.line};
}

std::string runKube(const KubeCall& call, int64_t timeoutSec, size_t maxOutput) {
  ProcessOutcome o = runKept(call, timeoutSec, maxOutput);
  warnOnFailure(call.line, o, timeoutSec);
  return std::move(o.output);
}

void runKubeStreaming(const KubeCall& call, int64_t timeoutSec, const OutputSink& sink) {
  warnOnFailure(call.line, runStreamed(call, timeoutSec, sink), timeoutSec);
}

ProcessOutcome runKubeDirect(const KubeCall& call, int64_t timeoutSec, bool captureStdout) {
  if (!captureStdout && !goesThroughProxy(call))
    return runProcess(processArgv(call), timeoutSec, false);
  ProcessOutcome o = runKept(call, timeoutSec, kMaxCommandOutput);
  if (!captureStdout) o.output.clear();
  return o;
}

}  // namespace pelorin
