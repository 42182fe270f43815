/*
 * Holds the table of pod figures and the two tests on a change between runs: beyondNoise needs the
 * change to pass both an absolute and a relative threshold, and changeScore ranks passing changes
 * in multiples of noise.
 */
#include "compare/figures.h"

#include <algorithm>
#include <cmath>

namespace pelorin {
namespace {

const FigureDef kPodFigures[] = {
    {"restarts", "重启次数", "restarts", "", 1, 0},
    {"fgc_delta", "采样期 Full GC 次数", "jvm_diag", "fgc_delta", 2, 0},
    {"gc_time_pct", "GC 耗时占比 (%)", "jvm_diag", "gc_time_pct", 5, 0},
    {"cpu_max_m", "CPU 峰值 (m)", "cpu_max", "", 100, 0.5},
    {"mem_max_mib", "内存峰值 (MiB)", "mem_max", "", 64, 0.25},
    {"cpu_throttled_pct", "CPU 节流占比 (%)", "cpu_throttled_pct", "", 10, 0},
    {"old_gen_pct", "老年代占用 (%)", "jvm_diag", "old_gen_pct", 10, 0},
};

}  // namespace

std::span<const FigureDef> podFigures() { return kPodFigures; }

bool beyondNoise(const FigureDef& figure, double before, double after) {
  const double change = std::fabs(after - before);
  const double larger = std::max(std::fabs(before), std::fabs(after));
  // Both bounds must hold: for cpu_max_m, 300 to 450 moves by 150, which passes noise 100 but not
  // 0.5 × 450 = 225, so it is noise.
  return change >= figure.noise && change >= figure.noiseShare * larger;
}

double changeScore(const FigureDef& figure, double before, double after) {
  return std::fabs(after - before) / figure.noise;
}

}  // namespace pelorin
