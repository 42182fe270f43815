// The run log: one process-wide logger whose entries are
// "YYYY/MM/DD HH:MM:SS message", written whole under one lock.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pelorin {

/// Writes one plain entry: the text followed by a line feed. The text is
/// shown terminal-safe (terminalSafe: a line feed, escape or bidirectional
/// control inside it is written as an escape) and cut after 16 KiB, with
/// " …[已截断，原长 N 字节]" in place of the rest.
void logLine(std::string_view text);

/// Writes one formatted entry as logLine does; one line feed at the end of
/// the message is the entry's own.
void logMessage(std::string_view message);

/// Formatted entry with {fmt} placeholders.
template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logMessage(fmt::format(format, std::forward<Args>(args)...));
}

/// Destinations. Until one of these is called the log writes to standard error.
void logToStdout();
/// Standard output first, then the open file (owned by the log from now on).
void logToStdoutAndFile(std::FILE* file);

/// For tests: every entry is appended to `sink` (nothing is printed) until
/// the destination changes again. Pass nullptr to go back to standard error.
void logToBuffer(std::string* sink);

/// Shows `text` as the status line on standard error (a terminal), in place
/// of the one shown before; empty erases it. While a line is shown, every
/// entry erases it first and draws it again after itself, so that entries
/// stay whole on screen and the line stays below them. Never reaches the log
/// file. Called only by util/progress.
void logSetStatusLine(std::string_view text);

/// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string logTimePrefix();

}  // namespace pelorin
