/*
 * Implements the exec channel protocol as pure functions, with no connection of its own.
 * execRequestTarget builds the upgrade request's path. decodeExecStatus turns channel 3's Status
 * JSON into an exit status or a failure text, and upgradeRefusalText does the same for the body of
 * a refused upgrade. ExecStreamDecoder takes messages in arrival order, routing each by its first
 * byte. settleExecOutcome is then called once to map the decoder's state and the caller's halt
 * flags onto a ProcessOutcome.
 */
#include "exec/ws_frames.h"

#include <signal.h>

#include <rapidjson/document.h>

#include "exec/commands.h"
#include "exec/json_read.h"
#include "util/numbers.h"
#include "util/secrets.h"
#include "util/text.h"
#include "util/url.h"

namespace pelorin {

namespace {

/// The most bytes of a server's explanation kept in a start error.
constexpr size_t kMaxReasonBytes = 300;

/// The first line of `text`, trimmed, masked, and cut at kMaxReasonBytes
/// without splitting a UTF-8 sequence.
std::string reasonLine(std::string_view text) {
  std::string_view line = trimSpace(text);
  // When there is no newline, find gives npos and substr keeps the whole text.
  line = trimSpace(line.substr(0, line.find('\n')));
  std::string out = maskSecrets(line);
  if (out.size() > kMaxReasonBytes) {
    size_t at = kMaxReasonBytes;
    while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
    out.resize(at);
    out += "...";
  }
  return out;
}

/// A parsed metav1.Status: its status, reason, message and the exit code
/// among its causes (-1 when none).
struct StatusObject {
  std::string status, reason, message;
  int exitCode = -1;
};

/// The ExitCode cause of a Status's details, or -1.
int exitCodeCause(const JsonValue& root, JsonFill& fill) {
  const JsonValue* details = jsonObject(root, "details", fill);
  if (!details) return -1;
  int code = -1;
  jsonArray(*details, "causes", fill, [&](const JsonValue& cause) {
    if (!cause.IsObject()) return;
    std::string reason, message;
    jsonString(cause, "reason", reason, fill);
    jsonString(cause, "message", message, fill);
    int64_t n = 0;
    // Only an ExitCode cause whose message parses as an integer from 0 to 255 counts. When several
    // causes match, the last one wins.
    if (reason == "ExitCode" && parseInt64(trimSpace(message), n) && n >= 0 && n <= 255)
      code = static_cast<int>(n);
  });
  return code;
}

/// `json` read as a Status; nullopt when it is no JSON object.
std::optional<StatusObject> parseStatus(std::string_view json) {
  rapidjson::Document doc;
  std::string text(json);
  if (parseJsonDocument(doc, text).IsError() || !doc.IsObject()) return std::nullopt;
  StatusObject s;
  JsonFill fill;
  jsonString(doc, "status", s.status, fill);
  jsonString(doc, "reason", s.reason, fill);
  jsonString(doc, "message", s.message, fill);
  s.exitCode = exitCodeCause(doc, fill);
  return s;
}

}  // namespace

bool execSubprotocolSupported(std::string_view chosen) {
  chosen = trimSpace(chosen);
  return chosen == "v5.channel.k8s.io" || chosen == "v4.channel.k8s.io";
}

std::string execRequestTarget(const ExecRequest& req) {
  std::string target = "/api/v1/namespaces/" + urlPathSegment(req.ns) + "/pods/" +
                       urlPathSegment(req.pod) + "/exec?";
  // Each argument is followed by '&', and the stdout/stderr pair always closes the query, so no
  // '&' is left dangling. An empty command gives "exec?stdout=true&stderr=true".
  for (const std::string& arg : req.command) target += "command=" + percentEncode(arg, false) + "&";
  if (!req.container.empty()) target += "container=" + percentEncode(req.container, false) + "&";
  return target + "stdout=true&stderr=true";
}

ExecStatus decodeExecStatus(std::string_view json) {
  ExecStatus out;
  std::optional<StatusObject> s = parseStatus(json);
  if (!s) {
    out.failure = "exec: unreadable status: " + reasonLine(json);
    return out;
  }
  if (s->status == "Success") {
    out.exitStatus = 0;
  } else if (s->reason == "NonZeroExitCode" && s->exitCode >= 0) {
    out.exitStatus = s->exitCode;
  } else {
    std::string why = reasonLine(s->message.empty() ? s->reason : s->message);
    out.failure = why.empty() ? "exec: failed without a reason" : why;
  }
  return out;
}

std::string upgradeRefusalText(int httpStatus, std::string_view body) {
  std::optional<StatusObject> s = parseStatus(body);
  std::string why = reasonLine(s && !s->message.empty() ? std::string_view(s->message) : body);
  std::string text = "HTTP " + std::to_string(httpStatus);
  return why.empty() ? text : text + ": " + why;
}

ExecStreamDecoder::ExecStreamDecoder(OutputSink sink, size_t maxOutput)
    : sink_(std::move(sink)), maxOutput_(maxOutput) {}

bool ExecStreamDecoder::take(std::string_view message) {
  // Once the output has been cut, every later message returns false. An empty message is ignored
  // and returns true.
  if (message.empty() || cut_) return !cut_;
  // A first byte outside 1 to 3 matches no case and reaches the final return true, so that message
  // is dropped.
  const auto channel = static_cast<ExecChannel>(static_cast<unsigned char>(message[0]));
  std::string_view data = message.substr(1);
  switch (channel) {
    case ExecChannel::Stdout:
      // Only output that goes past the cap is cut. With maxOutput 100 and taken_ 90, a 20-byte
      // piece sends 10 bytes and then the mark. A 10-byte piece just reaches 100 and passes in
      // full.
      if (taken_ + data.size() > maxOutput_) {
        sink_(data.substr(0, maxOutput_ - taken_));
        sink_(kOutputCutMark);
        taken_ = maxOutput_;
        cut_ = true;
        return false;
      }
      taken_ += data.size();
      if (!data.empty()) sink_(data);
      return true;
    case ExecChannel::Status:
      status_ = decodeExecStatus(data);
      return true;
    case ExecChannel::Stderr:
      return true;
  }
  return true;
}

void settleExecOutcome(const ExecStreamDecoder& stream, bool timedOut, bool interrupted,
                       ProcessOutcome& outcome) {
  outcome.started = true;
  outcome.cut = stream.cut();
  // A status takes precedence: timedOut and signal stay unset even if the stream was closed after
  // the status arrived. Only cut is still recorded.
  if (stream.status()) {
    const ExecStatus& status = *stream.status();
    outcome.exitStatus = status.exitStatus;
    if (!status.failure.empty()) {
      outcome.started = false;
      outcome.startError = status.failure;
    }
    return;
  }
  outcome.timedOut = timedOut;
  // With no status, exitStatus keeps ProcessOutcome's default of -1. A close by the server itself
  // leaves signal at 0.
  if (stream.cut() || timedOut || interrupted) outcome.signal = SIGKILL;
}

}  // namespace pelorin
