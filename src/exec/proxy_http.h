// HTTP requests to the API server through the run's kubectl proxy, which
// listens on a Unix socket and adds the user's credentials itself.
#pragma once

#include <cstdint>
#include <string>

#include "exec/runner.h"

namespace pelorin {

/// One request through the proxy.
struct ProxyRequest {
  std::string method = "GET";
  /// The path with its query, already escaped ("/api/v1/nodes").
  std::string target;
  /// A JSON body (sent only when not empty).
  std::string body;
};

/// How a request through the proxy ended, in the terms of a kubectl
/// process: a 2xx answer is exit status 0 with the body as output; any other
/// answer is exit status 1 with no output (kubectl prints the API error on
/// standard error only); a transfer that fails after the answer began is
/// exit status 1 with the body read so far. `timedOut` and `cut` as for a
/// process (the body ends with kOutputCutMark when cut).
struct ProxyAnswer {
  ProcessOutcome outcome;
  /// No connection could be made to the socket (the proxy is gone): nothing
  /// reached the API server.
  bool unreachable = false;
  /// The HTTP status, 0 when none came.
  long status = 0;
};

/// Sends `req` to http://localhost over the Unix socket `socketPath`,
/// handing the body to `sink` as it arrives (nothing of a non-2xx answer).
/// Ends after `timeoutSec` seconds when above 0, and promptly once the run is
/// interrupted; past `maxOutput` bytes the transfer ends and kOutputCutMark
/// follows what was kept.
ProxyAnswer proxyRequest(const std::string& socketPath, const ProxyRequest& req, int64_t timeoutSec,
                         const OutputSink& sink, size_t maxOutput = kMaxCommandOutput);

/// As proxyRequest, with the body kept in outcome.output.
ProxyAnswer proxyRequest(const std::string& socketPath, const ProxyRequest& req, int64_t timeoutSec,
                         size_t maxOutput = kMaxCommandOutput);

}  // namespace pelorin
