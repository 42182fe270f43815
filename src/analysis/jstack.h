// Thread-dump analysis: snapshots per thread, deadlock reports, and the
// threads that stayed hot or blocked across three dumps.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/report.h"

namespace pelorin {

/// One thread as read from one dump.
struct ThreadSnapshot {
  std::string State;
  std::string Name;
  std::string StackTop;
};

/// NID -> snapshot.
using SnapshotMap = std::unordered_map<std::string, ThreadSnapshot>;

struct JstackParse {
  SnapshotMap snap;
  std::vector<std::string> deadlocks;
};

/// Reads one "jstack -l" text in one pass (lines up to 10 MiB).
JstackParse parseJstackStream(std::string_view data);

struct JstackIntersection {
  List<ThreadDetail> hot;
  List<ThreadDetail> block;
};

JstackIntersection calcJstackIntersection(const SnapshotMap& t0, const SnapshotMap& t7,
                                          const SnapshotMap& t15);

}  // namespace pelorin
