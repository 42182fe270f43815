// The %q form of a text for log messages.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// Double-quoted literal of `s`: quotes, backslashes and control characters
/// escaped (\n, \t, \x01 ...), invalid UTF-8 bytes as \xNN, printable
/// non-ASCII characters kept as they are.
std::string quoteText(std::string_view s);

}  // namespace pelorin
