// The Kubernetes exec channel protocol (v4/v5.channel.k8s.io) without any
// connection: the request target, the binary messages of one stream (first
// byte the channel) and the status that ends it, each a pure function, so
// that every decision of an exec over the proxy can be checked on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exec/runner.h"
#include "exec/ws_exec.h"

namespace pelorin {

/// The channel subprotocols offered, preferred first (the value of
/// Sec-WebSocket-Protocol in the upgrade request).
inline constexpr std::string_view kExecSubprotocols = "v5.channel.k8s.io, v4.channel.k8s.io";

/// Whether `chosen` (the server's Sec-WebSocket-Protocol) is one of the
/// offered subprotocols.
bool execSubprotocolSupported(std::string_view chosen);

/// The channels of a stream, by their first byte.
enum class ExecChannel : uint8_t { Stdout = 1, Stderr = 2, Status = 3 };

/// "/api/v1/namespaces/NS/pods/POD/exec?command=A&command=B[&container=C]
/// &stdout=true&stderr=true": namespace and pod escaped as path segments,
/// every query value percent-encoded.
std::string execRequestTarget(const ExecRequest& req);

/// What channel 3's Status says of the command.
struct ExecStatus {
  /// 0 on "Success"; the code of a "NonZeroExitCode" failure (its ExitCode
  /// cause); -1 for any other failure or an unreadable status.
  int exitStatus = -1;
  /// Why the command failed when it has no exit code: the Status's message
  /// (or its reason), masked, on one line and shortened; empty otherwise.
  std::string failure;
};

/// Decodes a metav1.Status as channel 3 carries it.
ExecStatus decodeExecStatus(std::string_view json);

/// The reason an upgrade was answered with `httpStatus` instead of 101:
/// "HTTP N: " and the first line of `body` (a Status's message when the body
/// is one), masked, trimmed and shortened.
std::string upgradeRefusalText(int httpStatus, std::string_view body);

/// The messages of one exec stream, in arrival order: standard output to a
/// sink up to a cap, standard error dropped, the status kept.
class ExecStreamDecoder {
 public:
  /// `sink` receives standard output as it arrives; past `maxOutput` bytes
  /// it receives the part up to the cap, then kOutputCutMark, then nothing.
  ExecStreamDecoder(OutputSink sink, size_t maxOutput);

  /// Takes one message (channel byte first). False when the stream must be
  /// closed now: the output reached its cap. Messages of unknown channels
  /// and empty ones are ignored.
  bool take(std::string_view message);

  /// Whether the output passed its cap.
  bool cut() const { return cut_; }
  /// The status, once channel 3 brought one.
  const std::optional<ExecStatus>& status() const { return status_; }

 private:
  OutputSink sink_;
  size_t maxOutput_;
  size_t taken_ = 0;
  bool cut_ = false;
  std::optional<ExecStatus> status_;
};

/// How a stream that ran ends as a process would: the decoder's status gives
/// the exit status (a failure without exit code: not started, with its text
/// as startError, as for a command that could not start); no status leaves
/// -1. `cut`, `timedOut` and `interrupted` mean the stream was closed here,
/// which reads as a process killed with SIGKILL.
void settleExecOutcome(const ExecStreamDecoder& stream, bool timedOut, bool interrupted,
                       ProcessOutcome& outcome);

}  // namespace pelorin
