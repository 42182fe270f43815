// The pod figures that two runs are compared on, with what counts as noise.
#pragma once

#include <span>
#include <string_view>

namespace pelorin {

/// One figure of a pod record. Its value is the number at `member` of the
/// pod record, or, when `inner` is not empty, at `inner` of the object
/// `member`. A change counts when it is at least `noise` and at least
/// `noiseShare` of the larger of the two values; smaller changes are what
/// two runs of an unchanged pod differ by.
struct FigureDef {
  std::string_view key;    ///< its name in diff.json
  std::string_view label;  ///< its name on the terminal and the page
  std::string_view member;
  std::string_view inner;
  double noise;
  double noiseShare;
};

/// The figures in the order the tables list them.
std::span<const FigureDef> podFigures();

/// Whether `before` → `after` is a change beyond the figure's noise.
bool beyondNoise(const FigureDef& figure, double before, double after);

/// How far beyond noise a change is: the change in units of `noise`.
double changeScore(const FigureDef& figure, double before, double after);

}  // namespace pelorin
