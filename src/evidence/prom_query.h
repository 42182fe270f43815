// The Prometheus instant query as text: the two PromQL queries of a pod, the
// request address and the decoding of the answer. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

/// Form encoding of one value: letters, digits and "-_.~" kept, a space
/// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string formEncode(std::string_view s);

/// `promUrl` without its trailing "/" characters, plus "/api/v1/query".
std::string promEndpoint(std::string_view promUrl);

/// The full GET address of an instant query: endpoint + "?query=" + the
/// form-encoded PromQL text.
std::string promQueryUrl(std::string_view promUrl, std::string_view promQL);

/// `s` escaped for the inside of a double-quoted PromQL label value: "\"
/// and the double quote get a backslash, so no name can end the value.
std::string promLabelValue(std::string_view s);

/// The pod's peak CPU use over the last 30 minutes in millicores: its
/// 5-minute CPU rate summed over its containers (the "" and "POD" container
/// series excluded), sampled every minute.
std::string cpuPeakQuery(std::string_view pod, std::string_view ns);

/// The increase of the pod's container restart counters over 30 minutes,
/// summed over its containers (one series per container).
std::string restartIncreaseQuery(std::string_view pod, std::string_view ns);

/// The figure of an instant-query answer body: the second element of the
/// first series' "value", which must be a JSON string holding a finite
/// decimal number. 0 when the body is no valid answer (not JSON, wrong
/// types anywhere in data.result), when the result is empty, or when the
/// value is missing, not a string or not a finite number.
double promSampleValue(std::string_view body);

/// promSampleValue, but absent when the body is no answer at all: not JSON,
/// nested deeper than the JSON reader takes (kMaxJsonDepth), or of the wrong
/// shape anywhere in data.result.
std::optional<double> promSampleRead(std::string_view body);

}  // namespace pelorin
