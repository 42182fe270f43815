// The one seam between the stages and the cluster: a KubeCall goes through
// the run's kubectl proxy while it is up (HTTP over its Unix socket, in-pod
// commands over WebSocket), else through a kubectl process of its own. When
// the proxy cannot be reached, the run falls back to kubectl processes for
// every call; an in-pod command whose exec upgrade is refused is made once
// more through kubectl, and when kubectl gets through where the proxy did
// not, every later in-pod command takes kubectl. The fall-back is said once
// in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exec/commands.h"
#include "exec/runner.h"

namespace pelorin {

/// Whether `call` goes through the proxy: the run has one
/// (call.proxySocket), it was not found gone, and for an in-pod command the
/// API server did not refuse the exec upgrade.
bool goesThroughProxy(const KubeCall& call);

/// Takes the run to the per-process path: every call when `execOnly` is
/// false, else only the in-pod commands. Logs the fall-back line (with
/// `reason`) the first time only.
void fallBackToPerCall(std::string_view reason, bool execOnly = false);

/// As runCmdWithTimeout(call.line, ...): the output (what the kubectl
/// command prints), with the same warnings naming the command line.
std::string runKube(const KubeCall& call, int64_t timeoutSec, size_t maxOutput = kMaxCommandOutput);

/// As runCmdStreaming(call.line, ...).
void runKubeStreaming(const KubeCall& call, int64_t timeoutSec, const OutputSink& sink);

/// As runProcess(call.argv, ...): the outcome, no warning logged.
ProcessOutcome runKubeDirect(const KubeCall& call, int64_t timeoutSec, bool captureStdout = true);

/// The per-process form of `call`: its argv, or "sh -c LINE".
std::vector<std::string> processArgv(const KubeCall& call);

}  // namespace pelorin
