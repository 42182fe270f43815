// The live status line: while a stage fans out over many pods or nodes, one
// line on standard error shows the stage, done/total, the items in progress,
// the failures so far and the time spent, redrawn in place a few times a
// second. Only when standard error is a terminal that can rewrite a line
// (TERM set and not "dumb"); otherwise every call here costs one branch and
// nothing is ever written. The line never reaches the log file: the run log
// erases it before an entry and puts it back after (logSetStatusLine).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// What the status line shows of one fan-out.
struct StatusTaskView {
  int stage = 0;  ///< 1 to 6; 0 shows no "[N/6]"
  std::string_view label;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t running = 0;
  uint64_t failed = 0;
  int64_t elapsedSec = 0;
};

/// Least time between two redraws of the status line.
inline constexpr std::chrono::milliseconds kStatusRedrawInterval{250};

/// `n` in decimal with a comma between groups of three digits: "9,854".
std::string groupThousands(uint64_t n);

/// Elapsed seconds as "M:SS", or "H:MM:SS" from one hour on; below 0 is 0.
std::string formatElapsed(int64_t sec);

/// One fan-out: "[4/6] T0 PID 探测 3,120/9,854 · 20 running · 12 failed · 0:41".
std::string formatStatusTask(const StatusTaskView& task);

/// Terminal columns taken by UTF-8 text: East Asian wide characters and
/// emoji take two, combining marks and variation selectors none, the rest one.
size_t displayWidth(std::string_view text);

/// The whole line: the tasks (newest first) joined by " | ", cut so that it
/// takes fewer than `columns` terminal columns (so the cursor never wraps and
/// one carriage return reaches its start). `columns` 0 means no limit.
std::string formatStatusLine(const std::vector<StatusTaskView>& tasks, size_t columns);

/// True when the line should be drawn again: never drawn yet (`lastDraw` is
/// the epoch of the clock), or kStatusRedrawInterval has passed since.
bool statusRedrawDue(std::chrono::steady_clock::time_point lastDraw,
                     std::chrono::steady_clock::time_point now);

/// Whether the status line is on for this process: standard error is a
/// terminal and TERM names one that can move the cursor. Decided once.
bool statusLineEnabled();

/// Records that the run entered stage `stage` (1 to 6) on the calling thread.
/// Fan-outs started on this thread show that number; fan-outs started on a
/// thread that never entered a stage show the furthest stage entered so far.
void progressEnterStage(int stage);

/// One fan-out shown on the status line from one redraw interval after its
/// construction (a shorter one never shows) to its destruction, when it is
/// drawn once more with its final counts and then leaves the line.
/// While it lives it is the calling thread's current task: forEachBounded
/// started on this thread adds its items to the total and counts each item
/// as running and then done, on whatever worker runs it. A no-op object
/// when the status line is off. Construct and destroy on the same thread.
class ProgressTask {
 public:
  explicit ProgressTask(std::string label);
  ~ProgressTask();
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  /// The calling thread's current task, or nullptr (always when the status
  /// line is off).
  static ProgressTask* current();

  void addTotal(uint64_t n) { total_.fetch_add(n, std::memory_order_relaxed); }
  /// Starts one item on the calling thread.
  void itemStarted();
  /// Ends one item; it counts as failed when progressNoteFailure() was called
  /// on this thread since the item started.
  void itemFinished();

  /// Starts one step of an item that runs in several steps, possibly on
  /// different threads (runTimedSteps): the step counts as running.
  void stepStarted();
  /// Ends the calling thread's step; true when progressNoteFailure() was
  /// called on this thread since the step started.
  bool stepEnded();
  /// Ends an item run in steps; `failed`: one of its steps failed.
  void itemDone(bool failed);

  std::chrono::steady_clock::time_point startedAt() const { return start_; }

  /// A snapshot of the counters for drawing.
  StatusTaskView view(std::chrono::steady_clock::time_point now) const;

 private:
  friend class ProgressBinding;
  bool live_ = false;
  int stage_ = 0;
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  ProgressTask* previous_ = nullptr;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> running_{0};
  std::atomic<uint64_t> failed_{0};
};

/// Makes `task` (may be nullptr) the calling thread's current task until
/// destruction, for a worker that runs items on behalf of another thread.
class ProgressBinding {
 public:
  explicit ProgressBinding(ProgressTask* task);
  ~ProgressBinding();
  ProgressBinding(const ProgressBinding&) = delete;
  ProgressBinding& operator=(const ProgressBinding&) = delete;

 private:
  ProgressTask* previous_;
};

/// Marks the item the calling thread works on as failed (a command it ran
/// failed or timed out). Does nothing outside a task.
void progressNoteFailure();

}  // namespace pelorin
