/*
 * Turns the text of the two kubectl top listings and of the in-container sample into numbers. The
 * top parsers read each row by word position. The in-container output is first cut at its "-"
 * separator lines by splitIOSections, and parseIOSample hands each piece to its own reader. Words
 * that are not numbers read as 0 through numberOr0, while an unreadable cpu.stat gives nullopt
 * instead.
 */
#include "sampling/resource_parse.h"

#include "util/numbers.h"
#include "util/text.h"

namespace pelorin {

namespace {

constexpr size_t kTopMaxLine = 64 * 1024;

// Drops one copy only, so "12%%" leaves "12%".
std::string_view dropSuffix(std::string_view s, std::string_view suffix) {
  if (endsWith(s, suffix)) s.remove_suffix(suffix.size());
  return s;
}

/// The number after `key` on `line` up to the next white space (0 when the
/// key is not there or the text is no number).
double valueAfter(std::string_view line, std::string_view key) {
  // Only the first occurrence counts: on "8:0 rbytes=300 wbytes=700" the key "rbytes=" yields the
  // word "300", read as 300.
  size_t at = line.find(key);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = line.substr(at + key.size());
  size_t end = 0;
  while (end < rest.size() && !isSpaceByte(rest[end])) ++end;
  return numberOr0(rest.substr(0, end));
}

}  // namespace

std::vector<NodeUsage> parseTopNodes(std::string_view output) {
  std::vector<NodeUsage> rows;
  LineReader reader(output, kTopMaxLine);
  for (std::string_view line; reader.next(line);) {
    std::vector<std::string_view> w = splitWords(line);
    // Words 2 and 4 are CPU% and memory%: "node-a 250m 12% 1024Mi 40%" gives 12 and 40; shorter
    // lines are skipped.
    if (w.size() < 5) continue;
    rows.push_back(
        {std::string(w[0]), numberOr0(dropSuffix(w[2], "%")), numberOr0(dropSuffix(w[4], "%"))});
  }
  return rows;
}

std::vector<PodUsage> parseTopPods(std::string_view output) {
  std::vector<PodUsage> rows;
  LineReader reader(output, kTopMaxLine);
  for (std::string_view line; reader.next(line);) {
    std::vector<std::string_view> w = splitWords(line);
    // For "shop web-1 15m 512Mi" the row is shop, web-1, 15 and 512; lines under four words are
    // skipped.
    if (w.size() < 4) continue;
    rows.push_back({std::string(w[0]), std::string(w[1]), numberOr0(dropSuffix(w[2], "m")),
                    numberOr0(dropSuffix(w[3], "Mi"))});
  }
  return rows;
}

std::optional<IOSections> splitIOSections(std::string_view output) {
  std::string_view parts[5];
  size_t part = 0, sectionStart = 0, pos = 0;
  // Stops after the fourth separator, so any later "-" line stays inside the cpu.stat section; a
  // trailing "\r" is ignored when comparing.
  while (pos < output.size() && part < 4) {
    size_t end = output.find('\n', pos);
    size_t stop = end == std::string_view::npos ? output.size() : end;
    std::string_view line = dropSuffix(output.substr(pos, stop - pos), "\r");
    size_t next = end == std::string_view::npos ? output.size() : end + 1;
    if (line == "-") {
      // A section keeps its own newlines but not the separator line: "a\n-\nb" makes the first
      // section "a\n" and the next start at "b".
      parts[part++] = output.substr(sectionStart, pos - sectionStart);
      sectionStart = next;
    }
    pos = next;
  }
  // With exactly three separators the rest becomes parts[3] (df) and parts[4] stays empty; with
  // four it becomes parts[4].
  if (part < 3) return std::nullopt;
  parts[part] = output.substr(sectionStart);
  return IOSections{parts[0], parts[1], parts[2], parts[3], parts[4]};
}

TcpCounts parseTcpStates(std::string_view section) {
  TcpCounts counts;
  for (std::string_view line : splitOn(section, "\n")) {
    std::vector<std::string_view> w = splitWords(line);
    // The fourth word is the state column; the header row's "st" matches neither code.
    if (w.size() < 4) continue;
    if (w[3] == "01") ++counts.established;
    if (w[3] == "08") ++counts.closeWait;
  }
  return counts;
}

ByteCounters parseNetDev(std::string_view section) {
  ByteCounters sum;
  for (std::string_view line : splitOn(section, "\n")) {
    if (!contains(line, "eth") && !contains(line, "en")) continue;
    std::vector<std::string_view> w = splitWords(line);
    if (w.size() < 10) continue;
    sum.in += numberOr0(w[1]);
    sum.out += numberOr0(w[9]);
  }
  return sum;
}

ByteCounters parseBlkio(std::string_view section) {
  ByteCounters sum;
  for (std::string_view raw : splitOn(section, "\n")) {
    // Lowercased so the v2 keys and the v1 words "Read" and "Write" match in one case.
    std::string line = toLowerAscii(raw);
    if (contains(line, "rbytes") || contains(line, "wbytes")) {
      // cgroup v2 io.stat: "8:0 rbytes=300 wbytes=700 rios=1 ..."
      sum.in += valueAfter(line, "rbytes=");
      sum.out += valueAfter(line, "wbytes=");
      continue;
    }
    // cgroup v1 io_service_bytes: "8:0 Read 300"
    std::vector<std::string_view> w = splitWords(line);
    // The last word carries the byte count; a "Total" row contains neither word, so it is not
    // added twice.
    if (w.size() < 2) continue;
    if (contains(line, "read")) sum.in += numberOr0(w.back());
    if (contains(line, "write")) sum.out += numberOr0(w.back());
  }
  return sum;
}

double parseDiskUsagePct(std::string_view section) { return numberOr0(trimSpace(section)); }

std::optional<CpuStatCounters> parseCpuStat(std::string_view section) {
  std::optional<int64_t> periods, throttled, throttledUs, throttledNs;
  for (std::string_view line : splitOn(section, "\n")) {
    std::vector<std::string_view> w = splitWords(line);
    if (w.size() != 2) continue;
    std::optional<int64_t>* slot = w[0] == "nr_periods"       ? &periods
                                   : w[0] == "nr_throttled"   ? &throttled
                                   : w[0] == "throttled_usec" ? &throttledUs
                                   : w[0] == "throttled_time" ? &throttledNs
                                                              : nullptr;
    int64_t v = 0;
    // Unknown keys are skipped before their value is checked, so only the four named lines can
    // make the result nullopt; a repeated key keeps its last value.
    if (!slot) continue;
    if (!parseInt64(w[1], v) || v < 0) return std::nullopt;
    *slot = v;
  }
  // Microseconds win when both time keys exist: throttled_usec 2500 gives 2.5 ms, as does
  // throttled_time 2500000.
  if (!periods || !throttled || (!throttledUs && !throttledNs)) return std::nullopt;
  const double ms = throttledUs ? static_cast<double>(*throttledUs) / 1e3
                                : static_cast<double>(*throttledNs) / 1e6;
  return CpuStatCounters{*periods, *throttled, ms};
}

std::optional<IOSample> parseIOSample(std::string_view output) {
  std::optional<IOSections> s = splitIOSections(output);
  if (!s) return std::nullopt;
  return IOSample{parseTcpStates(s->tcp), parseNetDev(s->dev), parseBlkio(s->blkio),
                  parseDiskUsagePct(s->df), parseCpuStat(s->cpuStat)};
}

}  // namespace pelorin
