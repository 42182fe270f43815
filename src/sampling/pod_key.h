// How the sampling stage tells target pods apart: by namespace and name, so
// that two pods of the same name in different namespaces never share data.
#pragma once

#include <compare>
#include <map>
#include <string>

#include "model/report.h"

namespace pelorin {

struct PodKey {
  std::string Namespace;
  std::string Name;
  auto operator<=>(const PodKey&) const = default;
};

inline PodKey podKeyOf(const PodInfo& pod) { return {pod.Namespace, pod.Name}; }

/// A per-run map of the sampling stage: one entry per target pod.
template <class V>
using PodMap = std::map<PodKey, V>;

}  // namespace pelorin
