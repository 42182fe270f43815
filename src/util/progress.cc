#include "util/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "util/utf8.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;

thread_local ProgressTask* tCurrent = nullptr;
thread_local int tStage = 0;
thread_local bool tItemFailed = false;
std::atomic<int> gFurthestStage{0};

bool inRange(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

size_t codePointWidth(char32_t cp) {
  if (inRange(cp, 0x0300, 0x036F) || inRange(cp, 0x200B, 0x200F) || inRange(cp, 0x20D0, 0x20FF) ||
      inRange(cp, 0xFE00, 0xFE0F))
    return 0;
  if (inRange(cp, 0x1100, 0x115F) || inRange(cp, 0x2E80, 0x303E) || inRange(cp, 0x3041, 0x33FF) ||
      inRange(cp, 0x3400, 0x4DBF) || inRange(cp, 0x4E00, 0x9FFF) || inRange(cp, 0xA000, 0xA4CF) ||
      inRange(cp, 0xAC00, 0xD7A3) || inRange(cp, 0xF900, 0xFAFF) || inRange(cp, 0xFE30, 0xFE4F) ||
      inRange(cp, 0xFF00, 0xFF60) || inRange(cp, 0xFFE0, 0xFFE6) || inRange(cp, 0x1F300, 0x1F64F) ||
      inRange(cp, 0x1F900, 0x1F9FF) || inRange(cp, 0x20000, 0x3FFFD))
    return 2;
  return 1;
}

/// Length of the UTF-8 sequence at s[i] (1 for a byte that starts none).
size_t sequenceAt(std::string_view s, size_t i, char32_t& cp) {
  size_t len = decodeUtf8(s, i, cp);
  if (len == 0) {
    cp = static_cast<unsigned char>(s[i]);
    return 1;
  }
  return len;
}

/// The tasks alive now and the thread that redraws the line. Never destroyed,
/// so that the drawing thread may outlive the static objects at exit.
struct Board {
  std::mutex mu;
  std::condition_variable wake;
  std::vector<ProgressTask*> tasks;  // in start order
  Clock::time_point lastDraw{};
  bool shown = false;
  bool drawerStarted = false;
};

Board& board() {
  static Board* b = new Board;
  return *b;
}

size_t terminalColumns() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

/// Draws the line from the live tasks that have run for one redraw interval
/// (so that a short fan-out never flashes, and a total is known before it
/// shows), or erases it when there is none; the caller holds b.mu.
void drawLocked(Board& b, Clock::time_point now) {
  std::vector<StatusTaskView> views;
  views.reserve(b.tasks.size());
  for (auto it = b.tasks.rbegin(); it != b.tasks.rend(); ++it)
    if (now - (*it)->startedAt() >= kStatusRedrawInterval) views.push_back((*it)->view(now));
  if (views.empty() && !b.shown) return;
  std::string line = formatStatusLine(views, terminalColumns());
  logSetStatusLine(line);
  b.lastDraw = now;
  b.shown = !line.empty();
}

void drawLoop() {
  Board& b = board();
  std::unique_lock<std::mutex> lock(b.mu);
  while (true) {
    b.wake.wait(lock, [&] { return !b.tasks.empty(); });
    b.wake.wait_for(lock, kStatusRedrawInterval);
    Clock::time_point now = Clock::now();
    if (!b.tasks.empty() && statusRedrawDue(b.shown ? b.lastDraw : Clock::time_point{}, now))
      drawLocked(b, now);
  }
}

}  // namespace

std::string groupThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string formatElapsed(int64_t sec) {
  if (sec < 0) sec = 0;
  int64_t h = sec / 3600, m = sec / 60 % 60, s = sec % 60;
  if (h > 0) return fmt::format("{}:{:02d}:{:02d}", h, m, s);
  return fmt::format("{}:{:02d}", m, s);
}

std::string formatStatusTask(const StatusTaskView& t) {
  std::string out;
  if (t.stage > 0) out = fmt::format("[{}/6] ", t.stage);
  out += fmt::format("{} {}/{} · {} running · {} failed · {}", t.label, groupThousands(t.done),
                     groupThousands(t.total), groupThousands(t.running), groupThousands(t.failed),
                     formatElapsed(t.elapsedSec));
  return out;
}

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  char32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    i += sequenceAt(text, i, cp);
    width += codePointWidth(cp);
  }
  return width;
}

std::string formatStatusLine(const std::vector<StatusTaskView>& tasks, size_t columns) {
  std::string line;
  for (const StatusTaskView& t : tasks) {
    if (!line.empty()) line += " | ";
    line += formatStatusTask(t);
  }
  if (columns == 0) return line;
  // Keep whole characters while they fit in columns - 1.
  size_t width = 0, cut = 0;
  char32_t cp = 0;
  while (cut < line.size()) {
    size_t len = sequenceAt(line, cut, cp);
    size_t w = codePointWidth(cp);
    if (width + w > columns - 1) break;
    width += w;
    cut += len;
  }
  line.resize(cut);
  return line;
}

bool statusRedrawDue(Clock::time_point lastDraw, Clock::time_point now) {
  return lastDraw == Clock::time_point{} || now - lastDraw >= kStatusRedrawInterval;
}

bool statusLineEnabled() {
  static const bool enabled = [] {
    if (!::isatty(2)) return false;
    // Only the terminal's own kind is consulted: a dumb or unknown terminal
    // cannot rewrite a line. The line carries no colour, so NO_COLOR needs
    // nothing further.
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
  }();
  return enabled;
}

void progressEnterStage(int stage) {
  tStage = stage;
  int seen = gFurthestStage.load();
  while (stage > seen && !gFurthestStage.compare_exchange_weak(seen, stage)) {
  }
}

ProgressTask::ProgressTask(std::string label) {
  if (!statusLineEnabled()) return;
  live_ = true;
  stage_ = tStage > 0 ? tStage : gFurthestStage.load();
  label_ = std::move(label);
  start_ = Clock::now();
  previous_ = tCurrent;
  tCurrent = this;
  Board& b = board();
  std::lock_guard<std::mutex> lock(b.mu);
  b.tasks.push_back(this);
  if (!b.drawerStarted) {
    b.drawerStarted = true;
    std::thread(drawLoop).detach();
  }
  b.wake.notify_all();
}

ProgressTask::~ProgressTask() {
  if (!live_) return;
  tCurrent = previous_;
  Board& b = board();
  std::lock_guard<std::mutex> lock(b.mu);
  // A task that was on screen shows its final counts once before it goes.
  if (b.shown) drawLocked(b, Clock::now());
  b.tasks.erase(std::find(b.tasks.begin(), b.tasks.end(), this));
  if (b.shown) drawLocked(b, Clock::now());
}

ProgressTask* ProgressTask::current() { return tCurrent; }

void ProgressTask::itemStarted() {
  tItemFailed = false;
  running_.fetch_add(1, std::memory_order_relaxed);
}

void ProgressTask::itemFinished() {
  if (tItemFailed) failed_.fetch_add(1, std::memory_order_relaxed);
  tItemFailed = false;
  running_.fetch_sub(1, std::memory_order_relaxed);
  done_.fetch_add(1, std::memory_order_relaxed);
}

void ProgressTask::stepStarted() {
  tItemFailed = false;
  running_.fetch_add(1, std::memory_order_relaxed);
}

bool ProgressTask::stepEnded() {
  const bool failed = tItemFailed;
  tItemFailed = false;
  running_.fetch_sub(1, std::memory_order_relaxed);
  return failed;
}

void ProgressTask::itemDone(bool failed) {
  if (failed) failed_.fetch_add(1, std::memory_order_relaxed);
  done_.fetch_add(1, std::memory_order_relaxed);
}

StatusTaskView ProgressTask::view(Clock::time_point now) const {
  StatusTaskView v;
  v.stage = stage_;
  v.label = label_;
  v.done = done_.load(std::memory_order_relaxed);
  v.total = total_.load(std::memory_order_relaxed);
  v.running = running_.load(std::memory_order_relaxed);
  v.failed = failed_.load(std::memory_order_relaxed);
  v.elapsedSec = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  return v;
}

ProgressBinding::ProgressBinding(ProgressTask* task) : previous_(tCurrent) {
  tCurrent = task;
  tItemFailed = false;
}

ProgressBinding::~ProgressBinding() { tCurrent = previous_; }

void progressNoteFailure() {
  if (tCurrent) tItemFailed = true;
}

}  // namespace pelorin
