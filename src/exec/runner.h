// The only place that starts processes. Command lines go to "sh -c"; standard
// input is the null device, standard error is discarded, standard output is
// captured whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// How a finished child ended.
struct ProcessOutcome {
  std::string output;       ///< standard output captured until the end or the kill
  bool started = false;     ///< false when the process could not be started
  std::string startError;   ///< reason when !started
  int exitStatus = -1;      ///< exit status when it exited normally, else -1
  int signal = 0;           ///< terminating signal, 0 when it exited
  bool timedOut = false;    ///< the deadline passed and the process group was killed
};

/// The failure text of an outcome: "exit status N", "signal: killed", or the
/// start error. Empty when the process exited with status 0.
std::string failureText(const ProcessOutcome& outcome);

/// Starts `argv` (searched on PATH) in a process group of its own, with
/// standard input from /dev/null, standard output captured (or discarded when
/// `captureStdout` is false) and standard error discarded. When `timeoutSec`
/// is above 0 and passes, the whole process group is killed with SIGKILL and
/// the call returns promptly with the output read so far.
ProcessOutcome runProcess(const std::vector<std::string>& argv, int64_t timeoutSec,
                          bool captureStdout = true);

/// Receives a command's standard output piece by piece, as it arrives.
using OutputSink = std::function<void(std::string_view)>;

/// As runProcess with the output captured, but hands it to `sink` as it
/// arrives instead of keeping it; the outcome's output stays empty.
ProcessOutcome runProcessStreaming(const std::vector<std::string>& argv, int64_t timeoutSec,
                                   const OutputSink& sink);

/// Runs `c` through "sh -c" without a time limit and returns its standard
/// output whatever the outcome. Logs a warning when the command fails.
std::string runCmd(const std::string& c);

/// As runCmd, but kills the command (with every process it started) when
/// `timeoutSec` seconds pass, and logs the time-out warning.
std::string runCmdWithTimeout(const std::string& c, int64_t timeoutSec);

/// As runCmdWithTimeout, but hands the output to `sink` as it arrives
/// (runProcessStreaming) instead of returning it.
void runCmdStreaming(const std::string& c, int64_t timeoutSec, const OutputSink& sink);

/// Writes `data` to `filePath`, creating it with `perm` (before the umask) or
/// truncating it. Returns the error "write file PATH: REASON" on failure.
std::optional<std::string> writeFileLogged(const std::string& filePath, std::string_view data,
                                           unsigned perm);

}  // namespace pelorin
