// Cluster texts made safe to show: the %q form for log messages, and the
// terminal-safe form of whole log entries.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// Double-quoted literal of `s`: quotes, backslashes and control characters
/// escaped (\n, \t, \x01 ...), invalid UTF-8 bytes as \xNN, printable
/// non-ASCII characters kept as they are; the invisible and bidirectional
/// control characters (U+200B-200F, U+202A-202E, U+2066-2069 and others) as
/// \uXXXX.
std::string quoteText(std::string_view s);

/// `s` as quoteText escapes it but without the quotes and with '"' and '\'
/// kept: what reaches the console or the log file can neither move the
/// cursor, retitle the window, clear the screen nor reorder the text after it.
/// A text of printable ASCII comes back unchanged.
std::string terminalSafe(std::string_view s);

}  // namespace pelorin
