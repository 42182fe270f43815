// In-pod commands over the run's kubectl proxy: one WebSocket exec stream per
// command (the channel protocol kubectl itself speaks), in place of one
// kubectl process per command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec/runner.h"

namespace pelorin {

/// One command to run in a pod's container.
struct ExecRequest {
  std::string ns;
  std::string pod;
  /// Empty: the pod's default container (no container= in the request).
  std::string container;
  /// The command and its arguments, as the container starts them (no shell).
  std::vector<std::string> command;
};

/// How an exec over the proxy ended.
struct ExecOutcome {
  /// As for a process: output (when no sink was given), started/startError,
  /// exitStatus (0 on success, the command's exit code otherwise, -1 when
  /// no status came), timedOut, cut. A stream closed here (deadline, cap,
  /// interruption) reads as a process killed with SIGKILL; a failure status
  /// without an exit code (the command could not start in the container) as
  /// a process that did not start, with the server's message as startError;
  /// once the run is interrupted no stream opens (startError "interrupted").
  ProcessOutcome outcome;
  /// The proxy or the API server answered the upgrade with anything but
  /// "101 Switching Protocols" (or the connection to the socket failed):
  /// nothing ran, and the caller may take the per-process path instead.
  bool upgradeRefused = false;
  /// The HTTP status of a refused upgrade's answer; 0 when there was none
  /// (no connection, a time-out, an interruption).
  int httpStatus = 0;
};

/// Runs `req` through the kubectl proxy listening on the Unix socket
/// `socketPath`: GET /api/v1/namespaces/NS/pods/POD/exec with one command=
/// per argument, stdout=true, stderr=true, no stdin, offering the
/// subprotocols v5.channel.k8s.io then v4.channel.k8s.io. Channel 1
/// (standard output) goes to `sink` as it arrives, or into
/// outcome.output when `sink` is empty; channel 2 is discarded; channel 3's
/// status gives the exit status. Past `maxOutput` bytes the stream is
/// closed and kOutputCutMark ends the output (`cut`). When `timeoutSec` > 0
/// passes, or once the run is interrupted, the stream is closed and the
/// call returns promptly (`timedOut` for the deadline).
ExecOutcome execOverProxy(const std::string& socketPath, const ExecRequest& req, int64_t timeoutSec,
                          const OutputSink& sink = {}, size_t maxOutput = kMaxCommandOutput);

}  // namespace pelorin
