// The exec channel protocol without a connection: the request target, the
// status of channel 3, the refusal text, the decoding of a stream's
// messages and how a stream ends as a process outcome.
#include "exec/ws_frames.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

// The first byte is the channel number and the rest is the payload, so msg(1, "x") is 0x01
// followed by 'x'; channel 255 still fits in that one byte.
std::string msg(int channel, std::string_view data) {
  return std::string(1, static_cast<char>(channel)) + std::string(data);
}

// Each command word becomes its own command= parameter, in order, and each value and path segment
// is percent-escaped on its own (space %20, $ %24, & %26, = %3D, / %2F). container= appears only
// when the container is non-empty, and in every case here stdout and stderr are asked for while
// stdin is not.
TEST(ExecFrames, RequestTargetEscapesPathAndValues) {
  struct Case {
    ExecRequest req;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"shop", "app-0", "", {"jcmd", "1", "Thread.print"}},
       "/api/v1/namespaces/shop/pods/app-0/exec?command=jcmd&command=1&command=Thread.print"
       "&stdout=true&stderr=true"},
      {{"shop", "app-0", "main", {"sh", "-c", "test -e \"$1\" && echo a&b=c", "sh", "/x y"}},
       "/api/v1/namespaces/shop/pods/app-0/exec?command=sh&command=-c"
       "&command=test%20-e%20%22%241%22%20%26%26%20echo%20a%26b%3Dc&command=sh&command=%2Fx%20y"
       "&container=main&stdout=true&stderr=true"},
      // Names that would walk the path or split it are escaped as segments.
      {{"..", "a/b?c", "c#1", {"ü"}},
       "/api/v1/namespaces/%2E%2E/pods/a%2Fb%3Fc/exec?command=%C3%BC&container=c%231"
       "&stdout=true&stderr=true"},
  };
  for (const auto& c : cases) EXPECT_EQ(execRequestTarget(c.req), c.target);
}

// Only the exact v5 and v4 names are taken back from the server. Empty, older, unversioned and
// base64 names are refused, and so is the offered list itself when it is echoed back.
TEST(ExecFrames, SubprotocolsOfferedAreTheOnlyOnesTaken) {
  EXPECT_EQ(kExecSubprotocols, "v5.channel.k8s.io, v4.channel.k8s.io");
  EXPECT_TRUE(execSubprotocolSupported("v5.channel.k8s.io"));
  EXPECT_TRUE(execSubprotocolSupported("v4.channel.k8s.io"));
  for (std::string_view other : {"", "v3.channel.k8s.io", "channel.k8s.io", "base64.channel.k8s.io",
                                 "v4.channel.k8s.io, v5.channel.k8s.io"})
    EXPECT_FALSE(execSubprotocolSupported(other)) << other;
}

// Success gives exit 0, and NonZeroExitCode gives the number of whichever cause has reason
// ExitCode, even when that cause is not first. Every other status gives exit -1 and a failure
// text: the message, else the reason, else a fixed text. That text is cut to its first line and
// the word after --password is masked; a body that is not a JSON object is quoted after a fixed
// prefix.
TEST(ExecFrames, StatusGivesExitStatusOrFailure) {
  struct Case {
    std::string json;
    int exitStatus;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"metadata":{},"status":"Success"})", 0, ""},
      {R"({"status":"Failure","reason":"NonZeroExitCode","message":"command terminated",)"
       R"("details":{"causes":[{"reason":"ExitCode","message":"3"}]}})",
       3, ""},
      {R"({"status":"Failure","reason":"NonZeroExitCode",)"
       R"("details":{"causes":[{"reason":"Other","message":"9"},{"reason":"ExitCode","message":"137"}]}})",
       137, ""},
      // A non-zero exit without its code, and other failures: their message.
      {R"({"status":"Failure","reason":"NonZeroExitCode","message":"terminated"})", -1,
       "terminated"},
      {R"({"status":"Failure","reason":"InternalError","code":500,)"
       R"("message":"Internal error occurred: exec: \"jcmd\": executable file not found in $PATH"})",
       -1, "Internal error occurred: exec: \"jcmd\": executable file not found in $PATH"},
      {R"({"status":"Failure","reason":"Forbidden"})", -1, "Forbidden"},
      {R"({"status":"Failure"})", -1, "exec: failed without a reason"},
      {R"({"status":"Failure","message":"line one\nline two"})", -1, "line one"},
      {R"({"status":"Failure","message":"bad token --password hunter2"})", -1,
       "bad token --password ******"},
      {"not json", -1, "exec: unreadable status: not json"},
      {R"(["Success"])", -1, "exec: unreadable status: [\"Success\"]"},
  };
  for (const auto& c : cases) {
    ExecStatus s = decodeExecStatus(c.json);
    EXPECT_EQ(s.exitStatus, c.exitStatus) << c.json;
    EXPECT_EQ(s.failure, c.failure) << c.json;
  }
}

// The text is "HTTP <code>", then ": " and either the message of a Status body or the trimmed
// first line of any other body. An empty body adds nothing, and a bearer token is masked.
TEST(ExecFrames, RefusalNamesStatusAndFirstLine) {
  EXPECT_EQ(upgradeRefusalText(403, "Forbidden\n"), "HTTP 403: Forbidden");
  EXPECT_EQ(upgradeRefusalText(404, ""), "HTTP 404");
  EXPECT_EQ(upgradeRefusalText(400, R"({"kind":"Status","status":"Failure",)"
                                    R"("message":"container nope is not valid for pod box"})"),
            "HTTP 400: container nope is not valid for pod box");
  EXPECT_EQ(upgradeRefusalText(401, "  Authorization: Bearer abc.def\nmore"),
            "HTTP 401: Authorization: Bearer ******");
  // A long answer is shortened on a character boundary.
  std::string longBody(298, 'x');
  // Each 'ç' is two UTF-8 bytes, so the body is 306 bytes. The result keeps 298 'x' and one whole
  // 'ç' before "...", never half a character.
  longBody += "çççç";
  std::string text = upgradeRefusalText(500, longBody);
  EXPECT_EQ(text, "HTTP 500: " + std::string(298, 'x') + "ç...");
}

// Only non-empty stdout payloads reach the callback. Stderr, a message with no channel byte, an
// empty stdout payload and channel 255 are ignored, while take still returns true. Channel 3 fills
// status(), and 11 bytes stay under the cap of 100, so nothing is cut.
TEST(ExecFrames, StreamKeepsStdoutDropsStderrAndTakesStatus) {
  std::vector<std::string> pieces;
  ExecStreamDecoder d([&](std::string_view p) { pieces.emplace_back(p); }, 100);
  EXPECT_TRUE(d.take(msg(1, "hello ")));
  EXPECT_TRUE(d.take(msg(2, "warning on stderr")));
  EXPECT_TRUE(d.take(""));
  EXPECT_TRUE(d.take(msg(1, "")));
  EXPECT_TRUE(d.take(msg(255, "\x01")));  // a close of a stream: nothing to do
  EXPECT_TRUE(d.take(msg(1, "world")));
  EXPECT_FALSE(d.status().has_value());
  EXPECT_TRUE(d.take(msg(3, R"({"status":"Success"})")));
  ASSERT_TRUE(d.status().has_value());
  EXPECT_EQ(d.status()->exitStatus, 0);
  EXPECT_EQ(pieces, (std::vector<std::string>{"hello ", "world"}));
  EXPECT_FALSE(d.cut());
}

// Output passes until the cap is met exactly. The message that would go past it is trimmed to what
// still fits, the mark follows as the last piece, and take returns false. With cap 6, {"abc",
// "defg"} keeps "abcdef"; with cap 3, {"abc", "d"} fills the cap uncut and then cuts at "d" with
// nothing of it kept.
TEST(ExecFrames, OutputPastItsCapIsCutWithTheMarkLast) {
  struct Case {
    std::vector<std::string> stdoutMessages;
    size_t cap;
    std::string kept;  // before the mark
    bool cut;
  };
  const std::vector<Case> cases = {
      {{"abc", "def"}, 6, "abcdef", false},  // exactly the cap: not cut
      {{"abc", "defg"}, 6, "abcdef", true}, {{"abcdefgh"}, 3, "abc", true},
      {{"abc", "d"}, 3, "abc", true},       {{"a"}, 0, "", true},
  };
  for (const auto& c : cases) {
    std::string out;
    std::vector<std::string> pieces;
    ExecStreamDecoder d([&](std::string_view p) { pieces.emplace_back(p); }, c.cap);
    bool open = true;
    // The && stops feeding messages after the first refusal, so open records whether the stream
    // was still accepted at the end.
    for (const auto& m : c.stdoutMessages) open = open && d.take(msg(1, m));
    EXPECT_EQ(open, !c.cut);
    EXPECT_EQ(d.cut(), c.cut);
    // Nothing more once cut, the status neither.
    if (c.cut) {
      EXPECT_FALSE(d.take(msg(1, "zzz")));
      EXPECT_FALSE(d.take(msg(3, R"({"status":"Success"})")));
      EXPECT_FALSE(d.status().has_value());
    }
    for (const auto& p : pieces) out += p;
    EXPECT_EQ(out, c.kept + (c.cut ? std::string(kOutputCutMark) : "")) << c.kept;
    if (c.cut) {
      EXPECT_EQ(pieces.back(), kOutputCutMark);
    }
  }
}

// A Success or exit-code status settles as started with that exit, and any other failure as not
// started with its text in startError. No status at all settles as exit -1 without a signal. A
// cut, a deadline or an interruption reports SIGKILL, as for a killed process; cut or timedOut is
// set for the first two, and neither flag for an interruption.
TEST(ExecFrames, StreamEndsAsAProcessWould) {
  struct Case {
    std::string name;
    std::vector<std::string> messages;
    size_t cap;
    bool timedOut, interrupted;
    ProcessOutcome want;
  };
  auto outcome = [](bool started, std::string err, int exitStatus, int sig, bool timedOut,
                    bool cut) {
    ProcessOutcome o;
    o.started = started;
    o.startError = std::move(err);
    o.exitStatus = exitStatus;
    o.signal = sig;
    o.timedOut = timedOut;
    o.cut = cut;
    return o;
  };
  const std::string nonZero = R"({"status":"Failure","reason":"NonZeroExitCode",)"
                              R"("details":{"causes":[{"reason":"ExitCode","message":"2"}]}})";
  const std::string notFound = R"({"status":"Failure","reason":"InternalError","message":"no sh"})";
  const std::vector<Case> cases = {
      {"success",
       {msg(1, "x"), msg(3, R"({"status":"Success"})")},
       10,
       false,
       false,
       outcome(true, "", 0, 0, false, false)},
      {"exit code", {msg(3, nonZero)}, 10, false, false, outcome(true, "", 2, 0, false, false)},
      {"could not start",
       {msg(3, notFound)},
       10,
       false,
       false,
       outcome(false, "no sh", -1, 0, false, false)},
      {"no status", {msg(1, "x")}, 10, false, false, outcome(true, "", -1, 0, false, false)},
      {"cut",
       {msg(1, "0123456789abc")},
       10,
       false,
       false,
       outcome(true, "", -1, SIGKILL, false, true)},
      {"deadline", {msg(1, "x")}, 10, true, false, outcome(true, "", -1, SIGKILL, true, false)},
      {"interrupted", {}, 10, false, true, outcome(true, "", -1, SIGKILL, false, false)},
  };
  for (const auto& c : cases) {
    ExecStreamDecoder d([](std::string_view) {}, c.cap);
    // The result of take is ignored here; in the cut case 13 bytes exceed the cap of 10, and the
    // decoder records the cut itself.
    for (const auto& m : c.messages) d.take(m);
    ProcessOutcome o;
    settleExecOutcome(d, c.timedOut, c.interrupted, o);
    EXPECT_EQ(o.started, c.want.started) << c.name;
    EXPECT_EQ(o.startError, c.want.startError) << c.name;
    EXPECT_EQ(o.exitStatus, c.want.exitStatus) << c.name;
    EXPECT_EQ(o.signal, c.want.signal) << c.name;
    EXPECT_EQ(o.timedOut, c.want.timedOut) << c.name;
    EXPECT_EQ(o.cut, c.want.cut) << c.name;
    // The two failureText results must agree, so the text built from a settled outcome matches the
    // text of the expected one.
    EXPECT_EQ(failureText(o), failureText(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace pelorin
