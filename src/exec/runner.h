// The only place that starts processes. Command lines go to "sh -c"; standard
// input is the null device, standard error is discarded, standard output is
// captured up to a cap. Every live child is known, so that an interrupted run
// can stop them all, and none starts after the interruption.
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
  std::string output;      ///< standard output captured until the end or the kill
  bool started = false;    ///< false when the process could not be started
  std::string startError;  ///< reason when !started
  int exitStatus = -1;     ///< exit status when it exited normally, else -1
  int signal = 0;          ///< terminating signal, 0 when it exited
  bool timedOut = false;   ///< the deadline passed and the process group was killed
  bool cut = false;        ///< the output passed its cap: the group was killed, the
                           ///< output ends with kOutputCutMark
};

/// The most output kept of one command: a thread dump or histogram far
/// beyond any real one (a 5,000-thread dump is 9 MB), a node log or an
/// events list.
inline constexpr size_t kMaxCommandOutput = 64u << 20;

/// The most output kept of a node or pod listing (10,000 pods are 200 MB).
inline constexpr size_t kMaxListingOutput = 1u << 30;

/// The line that ends an output cut at its cap, in place of the rest.
inline constexpr std::string_view kOutputCutMark = "\n[pelorin] 输出超过上限，其后内容已截断\n";

/// The failure text of an outcome: "exit status N", "signal: killed", or the
/// start error. Empty when the process exited with status 0.
std::string failureText(const ProcessOutcome& outcome);

/// Starts `argv` (searched on PATH) in a process group of its own, with
/// standard input from /dev/null, standard output captured (or discarded when
/// `captureStdout` is false) and standard error discarded. When `timeoutSec`
/// is above 0 and passes, the whole process group is killed with SIGKILL and
/// the call returns promptly with the output read so far. When the output
/// passes `maxOutput` bytes, the group is killed too and the output is kept
/// up to there, followed by kOutputCutMark (`cut`). Once the run is
/// interrupted no process starts (startError "interrupted").
ProcessOutcome runProcess(const std::vector<std::string>& argv, int64_t timeoutSec,
                          bool captureStdout = true, size_t maxOutput = kMaxCommandOutput);

/// Receives a command's standard output piece by piece, as it arrives.
using OutputSink = std::function<void(std::string_view)>;

/// As runProcess with the output captured, but hands it to `sink` as it
/// arrives instead of keeping it (kOutputCutMark last when it was cut); the
/// outcome's output stays empty.
ProcessOutcome runProcessStreaming(const std::vector<std::string>& argv, int64_t timeoutSec,
                                   const OutputSink& sink);

/// Logs the warnings of command line `c` run with `timeoutSec` (0: none)
/// that ended as `o`: its output cut at the cap, its time-out, its failure.
/// Nothing after the run was interrupted (the run says so once).
void warnOnFailure(const std::string& c, const ProcessOutcome& o, int64_t timeoutSec);

/// Runs `c` through "sh -c" without a time limit and returns its standard
/// output whatever the outcome. Logs a warning when the command fails.
std::string runCmd(const std::string& c);

/// As runCmd, but kills the command (with every process it started) when
/// `timeoutSec` seconds pass, and logs the time-out warning; an output cut at
/// `maxOutput` bytes is logged too.
std::string runCmdWithTimeout(const std::string& c, int64_t timeoutSec,
                              size_t maxOutput = kMaxCommandOutput);

/// As runCmdWithTimeout, but hands the output to `sink` as it arrives
/// (runProcessStreaming) instead of returning it.
void runCmdStreaming(const std::string& c, int64_t timeoutSec, const OutputSink& sink);

/// Kills the process group of every live child with SIGKILL; the calls that
/// wait for them return promptly. Called once the run is interrupted
/// (runInterrupted), after which no child starts.
void stopAllChildren();

/// Writes `data` to `filePath`, creating it with `perm` (before the umask) or
/// truncating it, through openOwnFile (never through a symbolic link, and an
/// existing file only when it is this user's own). Returns the error "write file PATH: REASON" on
/// failure.
std::optional<std::string> writeFileLogged(const std::string& filePath, std::string_view data,
                                           unsigned perm);

}  // namespace pelorin
