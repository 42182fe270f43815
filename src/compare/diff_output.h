// The three forms of a comparison: the table on the terminal, diff.json and
// the self-contained diff.html that shows it.
#pragma once

#include <string>
#include <string_view>

#include "compare/report_diff.h"

namespace pelorin {

/// One of the two compared reports, as the outputs name it.
struct DiffSide {
  std::string dir;
  std::string scriptVersion;
  std::string processedAt;
};

/// How many figure changes the terminal table shows (diff.json has all).
inline constexpr size_t kFiguresOnTerminal = 10;

/// The compact terminal table: the two reports, a count line, then only the
/// sections that have rows (findings, levels, appeared and vanished records,
/// the kFiguresOnTerminal largest figure changes, the unknowns), or one line
/// saying that nothing changed. Ends with a line feed.
std::string diffTable(const ReportDiff& diff, const DiffSide& before, const DiffSide& after);

/// diff.json: the two reports and every list of `diff` (two-space indent, no
/// final line feed). A value one side does not know is null.
std::string diffJSON(const ReportDiff& diff, const DiffSide& before, const DiffSide& after);

/// diff.html: the compiled-in diff page with `diffJson` written into it, so
/// that it needs no other file and no network.
std::string diffPage(std::string_view diffJson);

}  // namespace pelorin
