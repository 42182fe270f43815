// GC figures and heap-histogram deltas between the first and last capture.
#include "analysis/gc_heap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "util/numbers.h"
#include "util/text.h"

namespace pelorin {
namespace {

// ---- GC statistics ------------------------------------------------------

/// Columns that mark the header of "jstat -gcutil" and of "jstat -gc".
constexpr std::array<std::string_view, 2> kUtilColumns = {"O", "M"};
constexpr std::array<std::string_view, 6> kCapacityColumns = {"YGC",  "FGC", "MC",
                                                              "MCMX", "MU",  "OU"};

/// The header and value lines of one jstat output.
struct JstatTable {
  std::vector<std::string_view> names;
  std::vector<std::string_view> values;
};

template <size_t N>
bool namesAnyOf(const std::vector<std::string_view>& words,
                const std::array<std::string_view, N>& wanted) {
  for (std::string_view w : words)
    if (std::find(wanted.begin(), wanted.end(), w) != wanted.end()) return true;
  return false;
}

/// The header is the first line that names one of `wanted`; the values are on
/// the line after it. Lines before the header (such as the JVM's
/// "Picked up JAVA_TOOL_OPTIONS: ..." notice, which every JDK tool prints when
/// that variable is set) are skipped. No header, or no line after it: empty.
template <size_t N>
JstatTable readJstatTable(std::string_view output, const std::array<std::string_view, N>& wanted) {
  std::vector<std::string_view> lines = splitOn(trimSpace(output), "\n");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::vector<std::string_view> names = splitWords(lines[i]);
    if (namesAnyOf(names, wanted)) return {std::move(names), splitWords(lines[i + 1])};
  }
  return {};
}

/// The value of column `name` (its last position when the name repeats);
/// absent when the column or its value is missing or not a finite number.
std::optional<double> columnNumber(const JstatTable& t, std::string_view name) {
  for (size_t i = t.names.size(); i-- > 0;) {
    if (t.names[i] != name) continue;
    double v = 0;
    if (i < t.values.size() && parseFloat(t.values[i], v) && std::isfinite(v)) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

/// columnNumber, with 0 for an absent value.
double columnValue(const JstatTable& t, std::string_view name) {
  return columnNumber(t, name).value_or(0);
}

/// A count read as a decimal number, with the fraction dropped.
int64_t wholeNumber(double v) {
  constexpr double kLimit = 9.2e18;  // inside the 64-bit range
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

/// `end - start`; 0 when negative (the JVM restarted between the points).
int64_t growthOrZero(int64_t end, int64_t start) {
  if (end <= start) return 0;
  int64_t d;
  if (__builtin_sub_overflow(end, start, &d)) return std::numeric_limits<int64_t>::max();
  return d;
}

/// The "jstat -gc" table of one combined text; empty when the text is not
/// made of the two parts.
JstatTable readCapacityTable(std::string_view text) {
  std::vector<std::string_view> pieces = splitOn(text, "\n-\n");
  if (pieces.size() != 2) return {};
  return readJstatTable(pieces[1], kCapacityColumns);
}

// ---- Heap histogram -----------------------------------------------------

constexpr size_t kHistogramMaxLine = 64 * 1024;
constexpr size_t kMaxLeakObjects = 10;

struct ClassFootprint {
  int64_t Count = 0;
  int64_t Bytes = 0;
};

/// A whole number in the 64-bit range, optionally signed.
bool readCount(std::string_view word, int64_t& out) {
  bool clamped = false;
  return parseInt64(word, out, &clamped) && !clamped;
}

/// Calls `row(className, footprint)` for every row "rank: instances bytes
/// class-name [(module)]" in text order; every other line (header,
/// separator, total, error text) is skipped. A line longer than 64 KiB ends
/// the reading.
template <class Fn>
void histogramRow(std::string_view line, Fn&& row) {
  size_t pos = 0;
  nextWord(line, pos);  // the rank
  std::string_view count = nextWord(line, pos);
  std::string_view bytes = nextWord(line, pos);
  std::string_view name = nextWord(line, pos);
  if (name.empty()) return;  // fewer than four words
  ClassFootprint f;
  if (!readCount(count, f.Count) || !readCount(bytes, f.Bytes)) return;
  row(name, f);
}

template <class Fn>
void forEachHistogramRow(std::string_view text, Fn&& row) {
  LineReader reader(text, kHistogramMaxLine);
  std::string_view line;
  while (reader.next(line)) histogramRow(line, row);
}

/// The footprints of each class in the start and end histograms: the entries
/// in the order the start text adds them, found through an open-addressing
/// index keyed by class name (views into the histogram texts). Only the start
/// text adds classes, at most one per line, so an index of at least twice its
/// line count never fills past half.
class ClassTable {
 public:
  struct Entry {
    std::string_view name;
    ClassFootprint start, end;
    bool inEnd = false;
  };

  explicit ClassTable(size_t maxEntries) {
    size_t cap = 16;
    while (cap < maxEntries * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    entries_.reserve(maxEntries);
  }

  /// The entry of `name`, or nullptr.
  Entry* lookup(std::string_view name) {
    uint64_t h = hashOf(name);
    for (size_t i = h & mask(); slots_[i].index != 0; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.hash == static_cast<uint32_t>(h >> 32) && entries_[s.index - 1].name == name)
        return &entries_[s.index - 1];
    }
    return nullptr;
  }

  /// The entry of `name`, created when missing.
  Entry* add(std::string_view name) {
    uint64_t h = hashOf(name);
    size_t i = h & mask();
    for (; slots_[i].index != 0; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.hash == static_cast<uint32_t>(h >> 32) && entries_[s.index - 1].name == name)
        return &entries_[s.index - 1];
    }
    entries_.push_back(Entry{name, {}, {}, false});
    slots_[i] = {static_cast<uint32_t>(entries_.size()), static_cast<uint32_t>(h >> 32)};
    return &entries_.back();
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  /// An index slot: 1 + the entry's position (0 = free) and the upper half
  /// of its name's hash, so that most mismatches need no name comparison.
  struct Slot {
    uint32_t index = 0;
    uint32_t hash = 0;
  };

  static uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
  size_t mask() const { return slots_.size() - 1; }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t d;
  if (!__builtin_sub_overflow(a, b, &d)) return d;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

GcSnapshot readJstatSnapshot(std::string_view text) {
  GcSnapshot g;
  std::vector<std::string_view> pieces = splitOn(text, "\n-\n");
  if (pieces.size() != 2) return g;

  JstatTable util = readJstatTable(pieces[0], kUtilColumns);
  size_t paired = std::min(util.names.size(), util.values.size());
  for (size_t i = 0; i < paired; ++i) {
    if (util.names[i] == "O") g.O = numberOr0(util.values[i]);
    if (util.names[i] == "M") g.M = numberOr0(util.values[i]);
  }

  JstatTable cap = readCapacityTable(text);
  g.YGC = wholeNumber(columnValue(cap, "YGC"));
  g.FGC = wholeNumber(columnValue(cap, "FGC"));
  g.MC = columnValue(cap, "MC");
  g.MCMX = columnValue(cap, "MCMX");
  g.MU = columnValue(cap, "MU");
  g.GCT = columnNumber(cap, "GCT");
  g.OU = columnNumber(cap, "OU");
  return g;
}

GcFigures calcGcFigures(const GcSnapshot& start, const GcSnapshot& end) {
  GcFigures d;
  d.YGCTotal = end.YGC;
  d.FGCTotal = end.FGC;
  d.YGCDelta = growthOrZero(end.YGC, start.YGC);
  d.FGCDelta = growthOrZero(end.FGC, start.FGC);
  d.OldGenPct = end.O;
  d.MetaUsagePct = end.M;
  d.MetaMaxMB = (end.MC != 0 ? end.MC : end.MCMX) / 1024;
  d.MetaUsedMB = end.MU / 1024;
  if (start.OU && end.OU) d.OldUsedGrowthMB = (*end.OU - *start.OU) / 1024;
  return d;
}

std::optional<double> calcGcTimePct(const GcSnapshot& start, const GcSnapshot& end,
                                    double wallSec) {
  const std::optional<double>& first = start.GCT;
  const std::optional<double>& last = end.GCT;
  if (!first || !last || !(wallSec > 0) || *last < *first) return std::nullopt;
  double pct = (*last - *first) / wallSec * 100;
  if (!std::isfinite(pct)) return std::nullopt;
  return pct;
}

struct JmapDeltaReader::State {
  explicit State(size_t lines) : table(lines) {}
  ClassTable table;
  LineLimit limit{kHistogramMaxLine};
};

JmapDeltaReader::JmapDeltaReader(std::string_view start)
    : state_(std::make_unique<State>(std::count(start.begin(), start.end(), '\n') + 1)) {
  // A later row of the same class replaces the earlier one, in both texts.
  forEachHistogramRow(
      start, [&](std::string_view name, ClassFootprint f) { state_->table.add(name)->start = f; });
}

JmapDeltaReader::~JmapDeltaReader() = default;

void JmapDeltaReader::feedEndLine(std::string_view line) {
  if (!state_->limit.take(line)) return;
  histogramRow(line, [&](std::string_view name, ClassFootprint f) {
    if (ClassTable::Entry* e = state_->table.lookup(name)) {
      e->end = f;
      e->inEnd = true;
    }
  });
}

List<ObjectDelta> JmapDeltaReader::finish(int64_t leakMinBytes) {
  std::vector<ObjectDelta> grown;
  for (const ClassTable::Entry& e : state_->table.entries()) {
    if (!e.inEnd) continue;
    int64_t growth = saturatingSub(e.end.Bytes, e.start.Bytes);
    if (growth <= leakMinBytes) continue;
    grown.push_back({std::string(e.name), saturatingSub(e.end.Count, e.start.Count), growth});
  }
  // Largest growth first; equal growth by class name so that the order is stable.
  auto larger = [](const ObjectDelta& a, const ObjectDelta& b) {
    if (a.IncBytes != b.IncBytes) return a.IncBytes > b.IncBytes;
    return a.ClassName < b.ClassName;
  };
  size_t keep = std::min(grown.size(), kMaxLeakObjects);
  std::partial_sort(grown.begin(), grown.begin() + keep, grown.end(), larger);
  grown.resize(keep);

  List<ObjectDelta> out;
  for (ObjectDelta& d : grown) appendTo(out, std::move(d));
  return out;
}

List<ObjectDelta> calcJmapDelta(std::string_view start, std::string_view end,
                                int64_t leakMinBytes) {
  JmapDeltaReader delta(start);
  LineSplitter lines;
  auto onLine = [&](std::string_view line, bool) { delta.feedEndLine(line); };
  lines.feed(end, onLine);
  lines.finish(onLine);
  return delta.finish(leakMinBytes);
}

}  // namespace pelorin
