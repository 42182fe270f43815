/*
 * Compares two read reports subject by subject. Both are indexed into maps keyed by Subject, so
 * every list comes out in Subject order. Subjects only in the old index are vanished and those
 * only in the new are appeared; a subject in both has its level, findings and figures compared.
 * Every step appends to the one ReportDiff, and the figure list is then sorted by score.
 */
#include "compare/report_diff.h"

#include <algorithm>
#include <map>

namespace pelorin {
namespace {

using RecordIndex = std::map<Subject, const RecordSnapshot*>;

RecordIndex indexOf(const ReportSnapshot& report) {
  RecordIndex index;
  // emplace keeps the first record of a subject; a later record with the same subject is ignored.
  for (const RecordSnapshot& r : report.records) index.emplace(r.subject, &r);
  return index;
}

/// The findings of one code, in record order.
std::vector<const FindingSnapshot*> withCode(const std::vector<FindingSnapshot>& all,
                                             const std::string& code) {
  std::vector<const FindingSnapshot*> out;
  for (const FindingSnapshot& f : all)
    if (f.code == code) out.push_back(&f);
  return out;
}

/// Every code of both lists once, in the order they first appear (before, then after).
std::vector<std::string> codesOf(const std::vector<FindingSnapshot>& a,
                                 const std::vector<FindingSnapshot>& b) {
  std::vector<std::string> codes;
  // Codes of the old side come first, then codes only the new side has; this sets the order of a
  // record's finding changes.
  for (const auto* list : {&a, &b})
    for (const FindingSnapshot& f : *list)
      if (std::find(codes.begin(), codes.end(), f.code) == codes.end()) codes.push_back(f.code);
  return codes;
}

void compareFindings(const Subject& subject, const std::vector<FindingSnapshot>& before,
                     const std::vector<FindingSnapshot>& after, ReportDiff& diff) {
  for (const std::string& code : codesOf(before, after)) {
    auto olds = withCode(before, code);
    auto news = withCode(after, code);
    // Findings of one code are paired by position: with two old findings of a code and one new,
    // the first pair is compared by level and the second old one is reported Gone.
    for (size_t i = 0; i < std::max(olds.size(), news.size()); ++i) {
      if (i >= news.size()) {
        diff.findings.push_back(
            {subject, FindingChangeKind::Gone, code, olds[i]->level, "", olds[i]->message});
      } else if (i >= olds.size()) {
        diff.findings.push_back(
            {subject, FindingChangeKind::New, code, "", news[i]->level, news[i]->message});
      } else if (olds[i]->level != news[i]->level) {
        diff.findings.push_back({subject, FindingChangeKind::Level, code, olds[i]->level,
                                 news[i]->level, news[i]->message});
      }
    }
  }
}

void compareFigures(const RecordSnapshot& before, const RecordSnapshot& after, ReportDiff& diff) {
  for (const FigureDef& figure : podFigures()) {
    auto b = before.figures.find(figure.key);
    auto a = after.figures.find(figure.key);
    // A figure present on only one side goes to figuresUnknown rather than being compared against
    // zero.
    const bool hasBefore = b != before.figures.end(), hasAfter = a != after.figures.end();
    if (hasBefore && hasAfter) {
      if (beyondNoise(figure, b->second, a->second))
        diff.figures.push_back({after.subject, &figure, b->second, a->second,
                                changeScore(figure, b->second, a->second)});
    } else if (hasBefore || hasAfter) {
      diff.figuresUnknown.push_back({after.subject, &figure,
                                     hasBefore ? std::optional(b->second) : std::nullopt,
                                     hasAfter ? std::optional(a->second) : std::nullopt});
    }
  }
}

void compareRecord(const RecordSnapshot& before, const RecordSnapshot& after, ReportDiff& diff) {
  // Compared as optionals, so an absent level and an empty one count as a change.
  if (before.level != after.level)
    diff.levels.push_back({after.subject, before.level, after.level});
  if (before.findings && after.findings) {
    compareFindings(after.subject, *before.findings, *after.findings, diff);
  } else {
    // When either side lacks a findings list, the record gets one unknown entry and none of its
    // findings are compared.
    diff.findingsUnknown.push_back(
        {after.subject, before.findings.has_value(), after.findings.has_value()});
  }
  compareFigures(before, after, diff);
}

}  // namespace

ReportDiff compareReports(const ReportSnapshot& before, const ReportSnapshot& after) {
  ReportDiff diff;
  const RecordIndex was = indexOf(before), is = indexOf(after);
  for (const auto& [subject, record] : was)
    if (!is.contains(subject)) diff.vanished.push_back(*record);
  for (const auto& [subject, record] : is) {
    auto it = was.find(subject);
    if (it == was.end()) {
      diff.appeared.push_back(*record);
    } else {
      compareRecord(*it->second, *record, diff);
    }
  }
  // stable_sort keeps Subject and table order among changes with equal scores.
  std::stable_sort(diff.figures.begin(), diff.figures.end(),
                   [](const FigureChange& a, const FigureChange& b) { return a.score > b.score; });
  return diff;
}

// figuresUnknown and findingsUnknown are not checked, so a diff with only unknowns counts as
// unchanged.
bool nothingChanged(const ReportDiff& diff) {
  return diff.appeared.empty() && diff.vanished.empty() && diff.levels.empty() &&
         diff.findings.empty() && diff.figures.empty();
}

}  // namespace pelorin
