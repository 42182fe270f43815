// Thread-dump analysis: snapshots per thread, deadlock reports, and the
// threads that stayed hot or blocked across three dumps.
#include "analysis/jstack.h"

#include <algorithm>

#include "util/numbers.h"
#include "util/text.h"

namespace pelorin {
namespace {

constexpr size_t kStackTopFrames = 3;
constexpr std::string_view kDeadlockMark = "Found one Java-level deadlock:";
constexpr std::string_view kStateLabel = "java.lang.Thread.State:";
constexpr std::string_view kNidMark = "nid=";
constexpr std::string_view kCpuMark = "cpu=";
constexpr std::string_view kElapsedMark = "elapsed=";

/// The number of the word "MARKvalueUNIT" (such as cpu=3.84ms), when `w` is
/// one and holds a number.
std::optional<double> headerFigure(std::string_view w, std::string_view mark,
                                   std::string_view unit) {
  if (!startsWith(w, mark) || !endsWith(w, unit)) return std::nullopt;
  double v = 0;
  if (parseFloat(w.substr(mark.size(), w.size() - mark.size() - unit.size()), v)) return v;
  return std::nullopt;
}

constexpr std::string_view kDeadlockStackHeader =
    "Java stack information for the threads listed above:";

/// A thread line of a deadlock report: `"name":` once trimmed.
bool isDeadlockThreadLine(std::string_view line) {
  std::string_view t = trimSpace(line);
  return t.size() > 3 && t.front() == '"' && endsWith(t, "\":");
}

/// Collects the whole report of each deadlock: from "Found one Java-level
/// deadlock:" through its cycle and stack section. A blank line is held back
/// until the next line says whether the report goes on (a thread line of
/// the cycle or the stack section's header) or has ended. A report still
/// open at the end of the dump, without a blank line after it, is dropped.
class DeadlockCollector {
 public:
  void feed(std::string_view line, std::vector<std::string>& out) {
    if (!open_ && !contains(line, kDeadlockMark)) return;
    if (trimSpace(line).empty() && !lines_.empty()) {
      blanks_.emplace_back(line);
      return;
    }
    if (!blanks_.empty()) {
      if (carriesOn(line)) {
        for (std::string& b : blanks_) lines_.push_back(std::move(b));
        blanks_.clear();
      } else {
        flush(out);
        if (!contains(line, kDeadlockMark)) return;
      }
    }
    lines_.emplace_back(line);
    open_ = true;
  }

  /// Ends the dump: a report followed by a blank line is complete.
  void finish(std::vector<std::string>& out) {
    if (!blanks_.empty()) flush(out);
  }

 private:
  static bool carriesOn(std::string_view line) {
    return isDeadlockThreadLine(line) || startsWith(trimSpace(line), kDeadlockStackHeader);
  }

  void flush(std::vector<std::string>& out) {
    out.push_back(joinStrings(lines_, "\n"));
    lines_.clear();
    blanks_.clear();
    open_ = false;
  }

  bool open_ = false;
  std::vector<std::string> lines_;
  std::vector<std::string> blanks_;  // blank lines not yet known to be inside
};

/// The lock lines of a thread's stack ("- waiting to lock <0x..> (a X)").
constexpr std::string_view kWaitingToLock[] = {"- waiting to lock ",
                                               "- waiting to re-lock in wait() "};
constexpr std::string_view kLockedMark = "- locked ";
constexpr std::string_view kWaitingOnMark = "- waiting on ";

/// Builds one snapshot per thread header ("\"name\" ... nid=X ...").
class ThreadCollector {
 public:
  explicit ThreadCollector(SnapshotMap& snap) : snap_(snap) {}

  void feed(std::string_view line) {
    if (!line.empty() && line.front() == '"') {
      header(line);
    } else if (contains(line, kStateLabel)) {
      // The state is the line's second word (the one after the label); a
      // label with nothing after it leaves the state empty.
      size_t at = 0;
      nextWord(line, at);
      current_.State = std::string(nextWord(line, at));
    } else if (std::string_view t = trimSpace(line); startsWith(t, "at ")) {
      if (frames_ < kStackTopFrames) {
        if (frames_++ > 0) stack_ += '\n';
        stack_.append(t);
      }
    } else if (startsWith(t, "- ")) {
      lockLine(t);
    }
  }

  /// Stores the thread being read, as at the next header.
  void finish() { store(false); }

 private:
  void header(std::string_view line) {
    size_t close = line.find('"', 1);
    bool named = close != std::string_view::npos;
    store(named);
    if (size_t at = line.find(kNidMark); at != std::string_view::npos) {
      size_t end = at;
      nid_ = std::string(nextWord(line, end).substr(kNidMark.size()));
    }
    if (named) {
      current_ = ThreadSnapshot{};
      current_.Name = std::string(line.substr(1, close - 1));
      // Read the figures after the name only: a name may hold any text. The
      // first word of each kind that holds a number counts.
      std::string_view rest = line.substr(close + 1);
      size_t at = 0;
      for (std::string_view w = nextWord(rest, at); !w.empty(); w = nextWord(rest, at)) {
        if (!current_.CpuMs) current_.CpuMs = headerFigure(w, kCpuMark, "ms");
        if (!current_.ElapsedSec) current_.ElapsedSec = headerFigure(w, kElapsedMark, "s");
      }
    }
    stack_.clear();
    frames_ = 0;
  }

  /// A "- ..." line below a frame: the monitor waited for, held or waited on.
  void lockLine(std::string_view t) {
    for (std::string_view mark : kWaitingToLock) {
      if (startsWith(t, mark) && current_.WaitingOn.empty()) {
        current_.WaitingOn = std::string(trimSpace(t.substr(mark.size())));
        return;
      }
    }
    if (startsWith(t, kLockedMark)) {
      current_.HeldLocks.emplace_back(lockAddress(t.substr(kLockedMark.size())));
    } else if (startsWith(t, kWaitingOnMark)) {
      current_.WaitsOn.emplace_back(lockAddress(t.substr(kWaitingOnMark.size())));
    }
  }

  /// Puts the current snapshot under the current NID. When `replaced` is
  /// false the snapshot stays current (a header without a closing quote keeps
  /// adding to it).
  void store(bool replaced) {
    if (nid_.empty()) return;
    current_.StackTop = std::move(stack_);
    stack_.clear();
    if (replaced) {
      snap_.insert_or_assign(nid_, std::move(current_));
    } else {
      snap_.insert_or_assign(nid_, current_);
    }
  }

  SnapshotMap& snap_;
  std::string nid_;
  ThreadSnapshot current_;
  std::string stack_;  // the top frames read so far, one per line
  size_t frames_ = 0;
};

bool allState(std::string_view state, const ThreadSnapshot& a, const ThreadSnapshot& b,
              const ThreadSnapshot& c) {
  return a.State == state && b.State == state && c.State == state;
}

ThreadDetail detailOf(const std::string& nid, const ThreadSnapshot& s0, std::string_view state) {
  return ThreadDetail{nid, s0.Name, std::string(state), s0.StackTop, {}, {}};
}

bool holds(const std::vector<std::string>& addresses, std::string_view address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

std::optional<CpuGrowth> cpuGrowth(const ThreadSnapshot& first, const ThreadSnapshot& last) {
  if (!first.CpuMs || !last.CpuMs || !first.ElapsedSec || !last.ElapsedSec) return std::nullopt;
  return CpuGrowth{*last.CpuMs - *first.CpuMs, (*last.ElapsedSec - *first.ElapsedSec) * 1000};
}

struct JstackReader::State {
  explicit State(bool withThreads) : threads(out.snap), withThreads(withThreads) {}
  JstackParse out;
  DeadlockCollector deadlocks;
  ThreadCollector threads;
  bool withThreads;
};

JstackReader::JstackReader(bool threads) : state_(std::make_unique<State>(threads)) {}
JstackReader::~JstackReader() = default;

void JstackReader::feedLine(std::string_view line) {
  state_->deadlocks.feed(line, state_->out.deadlocks);
  if (state_->withThreads) state_->threads.feed(line);
}

JstackParse JstackReader::finish() {
  state_->deadlocks.finish(state_->out.deadlocks);
  if (state_->withThreads) state_->threads.finish();
  return std::move(state_->out);
}

std::string_view lockAddress(std::string_view lockText) {
  std::string_view t = trimSpace(lockText);
  if (t.empty() || t.front() != '<') return {};
  size_t close = t.find('>');
  return close == std::string_view::npos ? std::string_view{} : t.substr(0, close + 1);
}

JstackParse parseJstackStream(std::string_view data) {
  JstackReader reader;
  LineReader lines(data, kMaxDumpLine);
  std::string_view line;
  while (lines.next(line)) reader.feedLine(line);
  return reader.finish();
}

namespace {

// The JVM's "Reference Handler" thread waits for pending references inside
// native code while its state reads RUNNABLE, with the same frames in every
// dump of every JVM. It is idle, never hot.
bool isJvmHousekeepingWait(const ThreadSnapshot& s) {
  return startsWith(s.StackTop, "at java.lang.ref.Reference.waitForReferencePendingList(");
}

/// The top frame is a native method: "(Native Method)", or
/// "(java.base@17.0.15/Native Method)" with a module.
bool topFrameIsNative(const ThreadSnapshot& s) {
  std::string_view top = s.StackTop;
  top = top.substr(0, top.find('\n'));
  return endsWith(top, "Native Method)");
}

/// Whether a thread that kept its frames RUNNABLE really ran. A selector in
/// epoll_wait, an acceptor in accept() or a blocked socket read reads
/// RUNNABLE with the same frames in every dump but uses a few milliseconds
/// of CPU over many seconds; a spinning thread uses a real share of a core.
/// With the CPU times of JDK 11+ headers, the CPU time must grow by
/// kHotThreadMinCpuShare of the wall time between the first and last dump
/// (the growth of the thread's own age). Without them, a thread whose top
/// frame is a native method counts as waiting.
bool usedCpu(const ThreadSnapshot& first, const ThreadSnapshot& last) {
  if (std::optional<CpuGrowth> g = cpuGrowth(first, last)) {
    // An age that did not grow is another thread under a reused NID.
    return g->wallMs > 0 && g->cpuMs >= kHotThreadMinCpuShare * g->wallMs;
  }
  return !topFrameIsNative(first);
}

using SnapshotEntries = std::vector<const SnapshotMap::value_type*>;

/// The name of the first thread (in the walk's order) whose frames hold the
/// monitor at `address` without waiting on it in Object.wait(); empty when
/// none does or there is no address.
std::string holderOf(const SnapshotEntries& threads, std::string_view address) {
  if (address.empty()) return {};
  for (const auto* entry : threads) {
    const ThreadSnapshot& s = entry->second;
    if (holds(s.HeldLocks, address) && !holds(s.WaitsOn, address)) return s.Name;
  }
  return {};
}

}  // namespace

JstackIntersection calcJstackIntersection(const SnapshotMap& t0, const SnapshotMap& t7,
                                          const SnapshotMap& t15) {
  // Walk the NIDs in text order so that the lists come out the same on every run.
  SnapshotEntries first;
  first.reserve(t0.size());
  for (const auto& entry : t0) first.push_back(&entry);
  std::sort(first.begin(), first.end(), [](auto* a, auto* b) { return a->first < b->first; });

  JstackIntersection out;
  for (const auto* entry : first) {
    const std::string& nid = entry->first;
    const ThreadSnapshot& s0 = entry->second;
    auto i7 = t7.find(nid);
    auto i15 = t15.find(nid);
    if (i7 == t7.end() || i15 == t15.end()) continue;
    const ThreadSnapshot& s7 = i7->second;
    const ThreadSnapshot& s15 = i15->second;
    if (allState("RUNNABLE", s0, s7, s15) && !s0.StackTop.empty() && s0.StackTop == s7.StackTop &&
        s7.StackTop == s15.StackTop && !isJvmHousekeepingWait(s0) && usedCpu(s0, s15))
      appendTo(out.hot, detailOf(nid, s0, "RUNNABLE"));
    if (allState("BLOCKED", s0, s7, s15)) {
      ThreadDetail d = detailOf(nid, s0, "BLOCKED");
      d.WaitingOn = s0.WaitingOn;
      d.LockHolder = holderOf(first, lockAddress(s0.WaitingOn));
      appendTo(out.block, std::move(d));
    }
  }
  return out;
}

}  // namespace pelorin
