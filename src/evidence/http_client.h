// The one HTTP client of the run: plain GET requests with a time limit on
// each whole request, safe to use from many threads at once.
#pragma once

#include <string>

namespace pelorin {

/// What came back from one request.
struct HttpResponse {
  bool ok = false;        ///< false on a transport failure, when the time limit passed or
                          ///< the body grew past kMaxHttpBody
  bool tooLarge = false;  ///< the body grew past kMaxHttpBody; the request was ended
  long status = 0;        ///< HTTP status of the final answer (after redirects)
  std::string body;       ///< the response body, at most kMaxHttpBody bytes
};

/// The longest body kept: an instant-query answer is a few hundred bytes.
inline constexpr size_t kMaxHttpBody = 4u << 20;

/// The time limit of one whole request by default, in milliseconds.
inline constexpr long kHttpTimeoutMs = 5000;

/// Sends GET `url` with no body and no extra headers, following redirects,
/// and gives up when the whole request (connecting, redirects and reading
/// the body) takes longer than `timeoutMs` (at least 1 ms) or its body
/// grows past kMaxHttpBody. Proxy settings are the platform defaults. Never
/// logs.
HttpResponse httpGet(const std::string& url, long timeoutMs = kHttpTimeoutMs);

}  // namespace pelorin
