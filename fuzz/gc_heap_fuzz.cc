// Fuzzes the GC-snapshot and heap-histogram readers: the input is cut into
// a start and an end text at the first NUL byte.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/gc_heap.h"

namespace {

// Any failed check aborts, which libFuzzer records as a crash with this input kept.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Without a NUL, at stays npos, so the start is the whole input and the end is empty; "ab\0cd"
  // gives "ab" and "cd".
  size_t at = all.find('\0');
  std::string_view start = all.substr(0, at);
  std::string_view end = at == std::string_view::npos ? std::string_view() : all.substr(at + 1);

  pelorin::GcSnapshot first = pelorin::readJstatSnapshot(start);
  pelorin::GcSnapshot last = pelorin::readJstatSnapshot(end);
  pelorin::GcFigures d = pelorin::calcGcFigures(first, last);
  // Deltas must never go negative, even when the end counts fewer collections than the start, and
  // a snapshot set against itself gives zero.
  check(d.YGCDelta >= 0 && d.FGCDelta >= 0);
  pelorin::GcFigures same = pelorin::calcGcFigures(last, last);
  check(same.YGCDelta == 0 && same.FGCDelta == 0);

  std::optional<double> gcPct = pelorin::calcGcTimePct(first, last, 12.5);
  check(!gcPct || (*gcPct >= 0 && std::isfinite(*gcPct)));
  std::optional<double> noGc = pelorin::calcGcTimePct(last, last, 12.5);
  check(!noGc || *noGc == 0);

  // Thresholds of 1 MiB, zero and a negative one; any list returned holds 1 to 10 entries, each
  // above the threshold, in falling IncBytes order.
  for (int64_t threshold : {int64_t{1048576}, int64_t{0}, int64_t{-1}}) {
    pelorin::List<pelorin::ObjectDelta> leak = pelorin::calcJmapDelta(start, end, threshold);
    if (!leak) continue;
    check(!leak->empty() && leak->size() <= 10);
    for (size_t i = 0; i < leak->size(); ++i) {
      check((*leak)[i].IncBytes > threshold);
      if (i > 0) check((*leak)[i - 1].IncBytes >= (*leak)[i].IncBytes);
    }
  }
  return 0;
}
