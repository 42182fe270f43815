/*
 * Turns one ReportDiff and its two sides into three outputs: a terminal table, diff.json text, and
 * the diff page. The terminal path builds each section as rows of cells with a header row first,
 * aligns them by display width, and section() drops any section that has only its header. The JSON
 * path writes through one JsonWriter in a fixed key order and writes null wherever a side lacks a
 * value. diffPage() puts that JSON text into the compiled-in page template.
 */
#include "compare/diff_output.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "compare/diff_page.h"
#include "report/json_writer.h"
#include "util/numbers.h"
#include "util/progress.h"

namespace pelorin {
namespace {

// --- shared names -----------------------------------------------------------

std::string_view kindKey(RecordKind kind) { return kind == RecordKind::Node ? "node" : "pod"; }

// The values of the "change" key in diff.json. The empty return is reached only for a value
// outside the three enumerators.
std::string_view changeKey(FindingChangeKind change) {
  switch (change) {
    case FindingChangeKind::New:
      return "new";
    case FindingChangeKind::Gone:
      return "gone";
    case FindingChangeKind::Level:
      return "level";
  }
  return "";
}

// --- terminal ---------------------------------------------------------------

constexpr std::string_view kUnknownText = "未知";

// The terminal's words for each change kind, kept in step with changeKey().
std::string_view changeText(FindingChangeKind change) {
  switch (change) {
    case FindingChangeKind::New:
      return "新增";
    case FindingChangeKind::Gone:
      return "消失";
    case FindingChangeKind::Level:
      return "级别变化";
  }
  return "";
}

// Nodes are shown by name alone, pods as namespace/name, each behind a kind word.
std::string subjectText(const Subject& s) {
  if (s.kind == RecordKind::Node) return fmt::format("节点 {}", s.name);
  return fmt::format("Pod {}/{}", s.ns, s.name);
}

// A missing level and an empty one both show kUnknownText, so a level cell is never blank.
std::string levelText(const std::optional<std::string>& level) {
  return level && !level->empty() ? *level : std::string(kUnknownText);
}

// Values within 1e-9 of a whole number get no decimals and others get one, so a count of restarts
// reads 3 while a percentage like 2.25 keeps one digit.
std::string figureText(double v) {
  return formatFixedHalfUp(v, std::fabs(v - std::round(v)) < 1e-9 ? 0 : 1);
}

// An empty side shows "-", so a new finding, whose before level is empty, reads "- → its new
// level".
std::string levelArrow(std::string_view before, std::string_view after) {
  return fmt::format("{} → {}", before.empty() ? "-" : before, after.empty() ? "-" : after);
}

using Row = std::vector<std::string>;

/// Rows indented by four blanks, columns padded to their widest cell (in
/// terminal columns) and two blanks apart; the last column is not padded.
std::string alignedRows(const std::vector<Row>& rows) {
  // Rows may differ in length, so widths grows to the longest row and each entry holds the widest
  // cell of that column.
  std::vector<size_t> widths;
  for (const Row& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      // displayWidth is used rather than byte size because wide characters take two terminal
      // columns and their UTF-8 bytes would overcount.
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  std::string out;
  for (const Row& row : rows) {
    out += "    ";
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // The gap is the column width minus this cell's width plus two: with widths[i] 6 and a cell
      // of width 4, four blanks follow. The last cell gets none, so lines have no trailing blanks.
      if (i + 1 < row.size()) out.append(widths[i] - displayWidth(row[i]) + 2, ' ');
    }
    out += "\n";
  }
  return out;
}

std::string section(std::string_view title, size_t count, const std::vector<Row>& rows) {
  // rows[0] is always the header, so one row or fewer means nothing to list and the whole section,
  // title included, is left out. count comes separately because the figure rows may be capped.
  if (rows.size() <= 1) return "";
  return fmt::format("  {} ({}):\n{}", title, count, alignedRows(rows));
}

std::string findingRows(const ReportDiff& diff) {
  // The header row; every following row must have the same five columns in this order.
  std::vector<Row> rows = {{"变化", "对象", "代码", "级别", "说明"}};
  for (const FindingChange& f : diff.findings)
    rows.push_back({std::string(changeText(f.change)), subjectText(f.subject), f.code,
                    levelArrow(f.before, f.after), f.message});
  return section("发现变化", diff.findings.size(), rows);
}

std::string levelRows(const ReportDiff& diff) {
  std::vector<Row> rows = {{"对象", "级别"}};
  for (const LevelChange& l : diff.levels)
    rows.push_back({subjectText(l.subject), levelArrow(levelText(l.before), levelText(l.after))});
  return section("级别变化", diff.levels.size(), rows);
}

// Shared by the appeared and vanished sections, which differ only in title and list.
std::string presenceRows(std::string_view title, const std::vector<RecordSnapshot>& records) {
  std::vector<Row> rows = {{"对象", "节点", "级别"}};
  for (const RecordSnapshot& r : records)
    rows.push_back({subjectText(r.subject), r.node, levelText(r.level)});
  return section(title, records.size(), rows);
}

std::string figureRows(const ReportDiff& diff) {
  std::vector<Row> rows = {{"对象", "指标", "旧", "新", "变化"}};
  // diff.figures is already sorted by score, largest first, so this cap keeps the largest changes.
  for (size_t i = 0; i < diff.figures.size() && i < kFiguresOnTerminal; ++i) {
    const FigureChange& f = diff.figures[i];
    // Only a positive change gets an explicit "+"; a negative one already carries "-" from
    // figureText.
    const double change = f.after - f.before;
    rows.push_back({subjectText(f.subject), std::string(f.figure->label), figureText(f.before),
                    figureText(f.after), (change > 0 ? "+" : "") + figureText(change)});
  }
  // The title names the cap only when the list was cut, while the count passed to section() stays
  // the full number of figure changes.
  const std::string title =
      diff.figures.size() > kFiguresOnTerminal
          ? fmt::format("变化最大的指标 (前 {} 项，超出噪声)", kFiguresOnTerminal)
          : std::string("变化超出噪声的指标");
  return section(title, diff.figures.size(), rows);
}

// Only counts are shown for the unknowns; each line appears only when its list is non-empty.
std::string unknownLines(const ReportDiff& diff) {
  std::string out;
  if (!diff.findingsUnknown.empty())
    out += fmt::format("  未知: {} 个对象在一侧报告中没有 findings (旧版本报告)，其发现变化未知\n",
                       diff.findingsUnknown.size());
  if (!diff.figuresUnknown.empty())
    out += fmt::format("  未知: {} 项指标只有一侧报告有值，未计为 0，也未比较\n",
                       diff.figuresUnknown.size());
  return out;
}

// A report without processed_at shows kUnknownText instead of an empty time.
std::string sideLine(std::string_view label, const DiffSide& side) {
  return fmt::format("  {}: {}  (版本 {}, 时间 {})\n", label, side.dir, side.scriptVersion,
                     side.processedAt.empty() ? std::string(kUnknownText) : side.processedAt);
}

// --- JSON -------------------------------------------------------------------

void subjectFields(JsonWriter& w, const Subject& s) {
  // Writes into whichever object the caller has open; a node's namespace is the empty string.
  w.field("kind", std::string(kindKey(s.kind)));
  w.field("namespace", s.ns);
  w.field("name", s.name);
}

// Absent becomes JSON null while a present empty string stays "", so the page can tell unknown
// from empty.
void optionalString(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.plainKey(key);
  if (v) return w.string(*v);
  w.null();
}

void optionalNumber(JsonWriter& w, std::string_view key, const std::optional<double>& v) {
  w.plainKey(key);
  if (v) return w.number(*v);
  w.null();
}

// FindingChange marks a missing level with an empty string; this turns that into absent so that
// old_level of a new finding and new_level of a gone one are null.
std::optional<std::string> present(const std::string& level) {
  if (level.empty()) return std::nullopt;
  return level;
}

void writeSide(JsonWriter& w, std::string_view key, const DiffSide& side) {
  w.plainKey(key);
  w.beginObject();
  w.field("dir", side.dir);
  w.field("script_version", side.scriptVersion);
  w.field("processed_at", side.processedAt);
  w.endObject();
}

// codes is null when the report did not list findings for the record, and [] when it listed none,
// so an empty list still means known.
void writeRecord(JsonWriter& w, const RecordSnapshot& r) {
  w.beginObject();
  subjectFields(w, r.subject);
  w.field("node", r.node);
  optionalString(w, "diag_level", r.level);
  w.plainKey("codes");
  if (!r.findings) {
    w.null();
  } else {
    w.beginArray();
    for (const FindingSnapshot& f : *r.findings) w.string(f.code);
    w.endArray();
  }
  w.endObject();
}

// Opens one object per item around writeItem, so each item writer writes only its fields.
template <class T, class F>
void writeList(JsonWriter& w, std::string_view key, const std::vector<T>& items, F writeItem) {
  w.plainKey(key);
  w.beginArray();
  for (const T& item : items) {
    w.beginObject();
    writeItem(item);
    w.endObject();
  }
  w.endArray();
}

void writeFigure(JsonWriter& w, const Subject& s, const FigureDef& figure) {
  subjectFields(w, s);
  w.field("figure", std::string(figure.key));
  w.field("label", std::string(figure.label));
}

}  // namespace

// The count line is always written; the sections follow in a fixed order, and the nothing-changed
// line may still be followed by unknown lines, since unknowns do not count as change.
std::string diffTable(const ReportDiff& diff, const DiffSide& before, const DiffSide& after) {
  std::string out = "Pelorin 报告对比\n";
  out += sideLine("旧", before);
  out += sideLine("新", after);
  out += fmt::format("  新增 {} · 消失 {} · 级别变化 {} · 发现变化 {} · 指标变化 {}\n",
                     diff.appeared.size(), diff.vanished.size(), diff.levels.size(),
                     diff.findings.size(), diff.figures.size());
  if (nothingChanged(diff)) out += "  两次运行之间没有超出噪声的变化。\n";
  out += findingRows(diff);
  out += levelRows(diff);
  out += presenceRows("新增的节点与 Pod", diff.appeared);
  out += presenceRows("消失的节点与 Pod", diff.vanished);
  out += figureRows(diff);
  out += unknownLines(diff);
  return out;
}

// Keys come in this fixed order: old, new, appeared, vanished, then the five change and unknown
// lists.
std::string diffJSON(const ReportDiff& diff, const DiffSide& before, const DiffSide& after) {
  JsonWriter w;
  w.beginObject();
  writeSide(w, "old", before);
  writeSide(w, "new", after);
  w.plainKey("appeared");
  w.beginArray();
  for (const RecordSnapshot& r : diff.appeared) writeRecord(w, r);
  w.endArray();
  w.plainKey("vanished");
  w.beginArray();
  for (const RecordSnapshot& r : diff.vanished) writeRecord(w, r);
  w.endArray();
  writeList(w, "level_changes", diff.levels, [&w](const LevelChange& l) {
    subjectFields(w, l.subject);
    optionalString(w, "old_level", l.before);
    optionalString(w, "new_level", l.after);
  });
  writeList(w, "finding_changes", diff.findings, [&w](const FindingChange& f) {
    subjectFields(w, f.subject);
    w.field("change", std::string(changeKey(f.change)));
    w.field("code", f.code);
    optionalString(w, "old_level", present(f.before));
    optionalString(w, "new_level", present(f.after));
    w.field("message", f.message);
  });
  writeList(w, "findings_unknown", diff.findingsUnknown, [&w](const FindingsUnknown& u) {
    subjectFields(w, u.subject);
    w.field("old_known", u.knownBefore);
    w.field("new_known", u.knownAfter);
  });
  writeList(w, "figure_changes", diff.figures, [&w](const FigureChange& f) {
    writeFigure(w, f.subject, *f.figure);
    w.field("old", f.before);
    w.field("new", f.after);
    // The change is computed here as new minus old; FigureChange holds no signed change of its
    // own.
    w.field("change", f.after - f.before);
  });
  writeList(w, "figures_unknown", diff.figuresUnknown, [&w](const FigureUnknown& f) {
    writeFigure(w, f.subject, *f.figure);
    optionalNumber(w, "old", f.before);
    optionalNumber(w, "new", f.after);
  });
  w.endObject();
  return w.take();
}

// Only the first occurrence of the placeholder is replaced. When the template lacks it, the page
// is returned unchanged and carries no data.
std::string diffPage(std::string_view diffJson) {
  std::string page(diffPageTemplate());
  const size_t at = page.find(kDiffDataPlaceholder);
  if (at != std::string::npos) page.replace(at, kDiffDataPlaceholder.size(), diffJson);
  return page;
}

}  // namespace pelorin
