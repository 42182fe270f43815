#include "util/log.h"

#include <unistd.h>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "util/quote.h"

namespace pelorin {
namespace {

enum class Dest { Stderr, Stdout, StdoutAndFile, Buffer };

struct LogState {
  std::mutex mu;
  Dest dest = Dest::Stderr;
  std::FILE* file = nullptr;
  std::string* sink = nullptr;
  std::string status;  // the status line on standard error, empty when none
};

// Carriage return and erase to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

/// The longest message kept whole; a longer one is cut at a character
/// boundary and says how long it was.
constexpr size_t kMaxLogMessage = 16 * 1024;

/// The message as an entry shows it: cut to kMaxLogMessage bytes, with
/// every control and bidirectional character escaped (terminalSafe).
std::string entryText(std::string_view message) {
  if (message.size() <= kMaxLogMessage) return terminalSafe(message);
  size_t cut = kMaxLogMessage;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return terminalSafe(message.substr(0, cut)) +
         fmt::format(" …[已截断，原长 {} 字节]", message.size());
}

LogState& state() {
  static LogState s;
  return s;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void emit(std::string entry) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.status.empty()) writeAll(2, kEraseLine);
  switch (s.dest) {
    case Dest::Stderr:
      writeAll(2, entry);
      break;
    case Dest::Stdout:
      writeAll(1, entry);
      break;
    case Dest::StdoutAndFile:
      writeAll(1, entry);
      if (s.file) {
        std::fwrite(entry.data(), 1, entry.size(), s.file);
        std::fflush(s.file);
      }
      break;
    case Dest::Buffer:
      if (s.sink) s.sink->append(entry);
      break;
  }
  if (!s.status.empty()) writeAll(2, s.status);
}

}  // namespace

std::string logTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::string_view text) {
  std::string entry = logTimePrefix();
  entry.append(entryText(text));
  entry.push_back('\n');
  emit(std::move(entry));
}

void logMessage(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  logLine(message);
}

void logSetStatusLine(std::string_view text) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::string out;
  if (!s.status.empty()) out = kEraseLine;
  out.append(text);
  writeAll(2, out);
  s.status.assign(text);
}

void logToStdout() {
  std::lock_guard<std::mutex> lock(state().mu);
  state().dest = Dest::Stdout;
}

void logToStdoutAndFile(std::FILE* file) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().dest = Dest::StdoutAndFile;
  state().file = file;
}

void logToBuffer(std::string* sink) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().sink = sink;
  state().dest = sink ? Dest::Buffer : Dest::Stderr;
}

}  // namespace pelorin
