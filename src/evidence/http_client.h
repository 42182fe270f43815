// The one HTTP client of the run: plain GET requests with a time limit on
// each whole request, safe to use from many threads at once.
#pragma once

#include <string>

namespace pelorin {

/// What came back from one request.
struct HttpResponse {
  bool ok = false;   ///< false on a transport failure or when the time limit passed
  long status = 0;   ///< HTTP status of the final answer (after redirects)
  std::string body;  ///< the whole response body
};

/// Sends GET `url` with no body and no extra headers, following redirects,
/// and gives up when the whole request (connecting, redirects and reading
/// the body) takes longer than 5 seconds. Proxy settings are the platform
/// defaults. Never logs.
HttpResponse httpGet(const std::string& url);

}  // namespace pelorin
