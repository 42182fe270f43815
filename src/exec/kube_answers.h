// The answers of the API server, read over the run's kubectl proxy, turned
// into what the equal kubectl command prints, so that every reader of a
// command's output reads the same either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

/// A Kubernetes quantity ("250m", "1.5Gi", "2e3") in thousandths, rounded up
/// as kubectl's MilliValue does; absent when it is no quantity.
std::optional<int64_t> quantityMilli(std::string_view q);

/// What "kubectl auth can-i" prints for a SelfSubjectAccessReview answer:
/// "yes\n" when status.allowed is true, "no\n" otherwise; "" when the answer
/// is no review.
std::string canIText(std::string json);

/// The rows of "kubectl top nodes --no-headers" from the node metrics list
/// and the node list: NAME CPU(m) CPU% MEMORY(Mi) MEMORY%, the percentages
/// of the node's allocatable (whole percents, cut as kubectl cuts them),
/// then "NAME <unknown> <unknown> <unknown> <unknown>" for each listed node
/// without metrics. "" when there are no metrics.
std::string topNodeRows(std::string metricsJson, std::string nodesJson);

/// The rows of "kubectl top pods -A --no-headers" (NAMESPACE NAME CPU(m)
/// MEMORY(Mi), each the sum of the pod's containers) from the pod metrics
/// list; without the NAMESPACE column (as "-n NS" prints) when
/// `withNamespace` is false.
std::string topPodRows(std::string metricsJson, bool withNamespace);

}  // namespace pelorin
