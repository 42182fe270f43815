// Fuzzes the config.yaml line rules: the input is cut into lines at every
// line feed and applied to the built-in configuration.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool holdsByte(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// Values lose white space, then quotes and blanks, at both ends.
bool trimmed(std::string_view v) {
  constexpr std::string_view cut = "\"' ";
  return v.empty() || (!holdsByte(cut, v.front()) && !holdsByte(cut, v.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::string_view line : pelorin::splitOn(all, "\n")) lines.emplace_back(line);

  pelorin::PelorinConfig cfg;
  std::optional<pelorin::ConfigError> err = pelorin::applyConfigLines(lines, cfg);

  // A refusal points at a line that holds its key and value, and is told
  // on one line.
  if (err) {
    check(err->line >= 1 && err->line <= lines.size());
    const std::string& at = lines[err->line - 1];
    check(at.find(err->key) != std::string::npos && at.find(err->value) != std::string::npos);
    check(!holdsByte(pelorin::configErrorText("config.yaml", *err), '\n'));
  }
  // Whatever was taken lies within its key's range.
  for (double pct : {cfg.NodeCpuDangerPct, cfg.NodeMemDangerPct, cfg.NodeDiskDangerPct,
                     cfg.PodMemDangerPct, cfg.PodDiskDangerPct, cfg.OldGenWarn, cfg.MetaWarnPct,
                     cfg.CpuThrottleWarnPct, cfg.GcTimeWarnPct})
    check(pct >= 0 && pct <= 100);
  check(cfg.SampleCount > 0 && cfg.SampleInterval > 0 && cfg.FgcDanger > 0);
  check(cfg.TcpWaitWarn >= 0 && cfg.LeakMinBytes >= 0);

  // Values come from one line each, cut before any comment and trimmed. A
  // "#" survives only inside a quoted value, so a value that holds one came
  // from a line that holds a quote before it.
  auto fromLineWithQuoteBefore = [&](const std::string& v) {
    size_t hash = v.find('#');
    if (hash == std::string::npos) return true;
    for (const std::string& line : lines) {
      size_t at = line.find(v);
      if (at != std::string::npos && line.find_first_of("\"'") < at + hash) return true;
    }
    return false;
  };
  for (const std::string* v : {&cfg.TargetNamespace, &cfg.PromUrl}) {
    check(!holdsByte(*v, '\n') && fromLineWithQuoteBefore(*v));
    check(trimmed(*v));
  }
  for (const std::string& pod : cfg.TargetPods) {
    check(!pod.empty() && !holdsByte(pod, '\n') && fromLineWithQuoteBefore(pod));
    check(trimmed(pod));
  }

  // The same lines give the same configuration.
  pelorin::PelorinConfig again;
  check(pelorin::applyConfigLines(lines, again).has_value() == err.has_value());
  check(again.TargetNamespace == cfg.TargetNamespace && again.TargetPods == cfg.TargetPods &&
        again.PromUrl == cfg.PromUrl && again.SampleCount == cfg.SampleCount &&
        again.SampleInterval == cfg.SampleInterval && again.LeakMinBytes == cfg.LeakMinBytes);

  // The command-line overrides never drop a configured pod list for an empty flag.
  pelorin::CliFlags none;
  pelorin::applyCliOverrides(none, again);
  check(again.TargetPods == cfg.TargetPods && again.TargetNamespace == cfg.TargetNamespace);
  return 0;
}
