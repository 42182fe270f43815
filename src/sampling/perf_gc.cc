/*
 * Prints a PerfData as the two jstat tables. Each Column pairs a header, a width and a decimal
 * count with a lambda that reads counters through a fresh Counters, which remembers whether any
 * counter it was asked for was missing. table() runs every column's lambda, chooses between the
 * formatted number and "-", and builds the centred header line and the right-aligned value line
 * side by side. Both column lists end with the same seven invocation and time columns.
 */
#include "sampling/perf_gc.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin {

namespace {

constexpr std::string_view kSurvivor0 = "sun.gc.generation.0.space.1.";
constexpr std::string_view kSurvivor1 = "sun.gc.generation.0.space.2.";
constexpr std::string_view kEden = "sun.gc.generation.0.space.0.";
constexpr std::string_view kOld = "sun.gc.generation.1.space.0.";
constexpr std::string_view kMeta = "sun.gc.metaspace.";
constexpr std::string_view kClassSpace = "sun.gc.compressedclassspace.";
constexpr std::string_view kYoung = "sun.gc.collector.0.";
constexpr std::string_view kFull = "sun.gc.collector.1.";
constexpr std::string_view kConcurrent = "sun.gc.collector.2.";
// Ticks per second of the JVM's clock: every time column divides collector ticks by it.
constexpr std::string_view kFrequency = "sun.os.hrt.frequency";

/// The counters one column's expression reads. A counter the JVM does not
/// publish makes the column unknown ("-"), unless the column is required;
/// then it counts as 0, as in jstat.
class Counters {
 public:
  explicit Counters(const PerfData& d) : d_(d) {}

  // A missing counter reads as 0 and sets a flag that stays set for this Counters; the empty
  // default name lets a full counter name such as kFrequency serve as the prefix.
  double get(std::string_view prefix, std::string_view name = {}) {
    std::string full(prefix);
    full += name;
    std::optional<int64_t> v = d_.integer(full);
    if (!v) missing_ = true;
    return v ? static_cast<double>(*v) : 0.0;
  }
  /// Ticks of a collector's "time" counter in seconds.
  double seconds(std::string_view collector) { return get(collector, "time") / get(kFrequency); }
  /// (1 - ((capacity - used) / capacity)) * 100, in jstat's order of operations.
  double usedPct(std::string_view space) {
    // Capacity 1000 and used 250 give (1 - 750 / 1000) * 100 = 25.00; capacity 0 divides by 0 and
    // yields no finite number, which prints as "-".
    const double capacity = get(space, "capacity");
    return (1 - ((capacity - get(space, "used")) / capacity)) * 100;
  }
  // Bytes to KB: 1,048,576 gives 1024.0.
  double kb(std::string_view space, std::string_view name) { return get(space, name) / 1024; }
  bool missing() const { return missing_; }

 private:
  const PerfData& d_;
  bool missing_ = false;
};

// The width serves both the centred header and the right-aligned value; decimals go to fixed().
struct Column {
  std::string_view header;
  int width;
  int decimals;
  std::function<double(Counters&)> value;
  bool required = false;
};

// Only GCT is required, so a collector that is missing adds 0 ticks to it instead of blanking the
// column.
const Column kInvocations[] = {
    {"YGC", 6, 0, [](Counters& c) { return c.get(kYoung, "invocations"); }},
    {"YGCT", 9, 3, [](Counters& c) { return c.seconds(kYoung); }},
    {"FGC", 5, 0, [](Counters& c) { return c.get(kFull, "invocations"); }},
    {"FGCT", 9, 3, [](Counters& c) { return c.seconds(kFull); }},
    {"CGC", 5, 0, [](Counters& c) { return c.get(kConcurrent, "invocations"); }},
    {"CGCT", 9, 3, [](Counters& c) { return c.seconds(kConcurrent); }},
    {"GCT", 9, 3,
     [](Counters& c) {
       // The ticks of all three collectors are summed before the single division by the frequency.
       return (c.get(kYoung, "time") + c.get(kFull, "time") + c.get(kConcurrent, "time")) /
              c.get(kFrequency);
     },
     true},
};

std::vector<Column> utilColumns() {
  std::vector<Column> cols = {
      {"S0", 6, 2, [](Counters& c) { return c.usedPct(kSurvivor0); }},
      {"S1", 6, 2, [](Counters& c) { return c.usedPct(kSurvivor1); }},
      {"E", 6, 2, [](Counters& c) { return c.usedPct(kEden); }},
      {"O", 6, 2, [](Counters& c) { return c.usedPct(kOld); }},
      {"M", 6, 2, [](Counters& c) { return c.usedPct(kMeta); }},
      {"CCS", 6, 2, [](Counters& c) { return c.usedPct(kClassSpace); }},
  };
  // Appended after the space columns, so both tables end with the same seven columns in the same
  // order.
  cols.insert(cols.end(), std::begin(kInvocations), std::end(kInvocations));
  return cols;
}

std::vector<Column> capacityColumns() {
  std::vector<Column> cols = {
      {"S0C", 11, 1, [](Counters& c) { return c.kb(kSurvivor0, "capacity"); }},
      {"S1C", 11, 1, [](Counters& c) { return c.kb(kSurvivor1, "capacity"); }},
      {"S0U", 11, 1, [](Counters& c) { return c.kb(kSurvivor0, "used"); }},
      {"S1U", 11, 1, [](Counters& c) { return c.kb(kSurvivor1, "used"); }},
      {"EC", 12, 1, [](Counters& c) { return c.kb(kEden, "capacity"); }},
      {"EU", 12, 1, [](Counters& c) { return c.kb(kEden, "used"); }},
      {"OC", 12, 1, [](Counters& c) { return c.kb(kOld, "capacity"); }},
      {"OU", 12, 1, [](Counters& c) { return c.kb(kOld, "used"); }},
      {"MC", 10, 1, [](Counters& c) { return c.kb(kMeta, "capacity"); }},
      {"MU", 10, 1, [](Counters& c) { return c.kb(kMeta, "used"); }},
      {"CCSC", 9, 1, [](Counters& c) { return c.kb(kClassSpace, "capacity"); }},
      {"CCSU", 9, 1, [](Counters& c) { return c.kb(kClassSpace, "used"); }},
  };
  cols.insert(cols.end(), std::begin(kInvocations), std::end(kInvocations));
  return cols;
}

/// `text` centred in `width` (the extra space on the right when it is odd).
std::string centred(std::string_view text, int width) {
  // "S0" in width 6 pads 4: 2 spaces left and 2 right; "YGCT" in width 9 pads 5: 2 left and 3
  // right. Text wider than its column is left as it is.
  const int pad = width - static_cast<int>(text.size());
  if (pad <= 0) return std::string(text);
  return std::string(pad / 2, ' ') + std::string(text) + std::string(pad - pad / 2, ' ');
}

std::string rightAligned(std::string_view text, int width) {
  const int pad = width - static_cast<int>(text.size());
  // A value wider than its column is kept whole and pushes the next columns to the right.
  return pad > 0 ? std::string(pad, ' ') + std::string(text) : std::string(text);
}

/// A value with `decimals` digits after the point, the exact binary value
/// rounded half to even, as java.text.DecimalFormat rounds it.
std::string fixed(double v, int decimals) {
  char buf[64];
  // decimals comes from the column tables: 0, 1, 2 or 3.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string table(const PerfData& d, const std::vector<Column>& cols) {
  std::string header, values;
  for (const Column& col : cols) {
    // A fresh Counters for each column, so one column's missing counter does not mark the columns
    // after it.
    Counters c(d);
    const double v = col.value(c);
    // A counter the JVM does not publish, or a share of an empty space (0 / 0,
    // as right after start-up, before the first collection sizes metaspace).
    const bool unknown = (c.missing() && !col.required) || !std::isfinite(v);
    const std::string word = unknown ? "-" : fixed(v, col.decimals);
    // One space between columns and none before the first, in both lines alike.
    if (!header.empty()) {
      header += ' ';
      values += ' ';
    }
    header += centred(col.header, col.width);
    values += rightAligned(word, col.width);
  }
  return header + "\n" + values + "\n";
}

}  // namespace

std::string jstatGcutilText(const PerfData& d) { return table(d, utilColumns()); }

std::string jstatGcText(const PerfData& d) { return table(d, capacityColumns()); }

}  // namespace pelorin
