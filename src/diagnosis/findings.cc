#include "diagnosis/findings.h"

#include <algorithm>

#include "util/text.h"

namespace pelorin {

namespace {

/// The two line shapes of a deadlock report that name a thread: the waiting
/// thread (`"name":`) and the one holding its lock (`which is held by "name"`).
struct NamingLine {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr NamingLine kNamingLines[] = {{"\"", "\":"}, {"which is held by \"", "\""}};

/// The thread that `line` names; empty when it names none.
std::string_view threadOfLine(std::string_view line) {
  line = trimSpace(line);
  for (const NamingLine& shape : kNamingLines) {
    size_t frame = shape.prefix.size() + shape.suffix.size();
    if (line.size() <= frame) continue;
    if (startsWith(line, shape.prefix) && endsWith(line, shape.suffix))
      return line.substr(shape.prefix.size(), line.size() - frame);
  }
  return {};
}

}  // namespace

std::vector<std::string> deadlockedThreads(const std::vector<std::string>& reports) {
  std::vector<std::string> names;
  for (const std::string& report : reports) {
    for (std::string_view line : splitOn(report, "\n")) {
      std::string_view name = threadOfLine(line);
      if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.emplace_back(name);
    }
  }
  return names;
}

}  // namespace pelorin
