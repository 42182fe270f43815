// Test helper: captures the run log and gives its messages without the
// "YYYY/MM/DD HH:MM:SS " prefix of each entry.
#pragma once

#include <string>

#include "util/log.h"

namespace pelorin {

struct LogCapture {
  std::string text;
  LogCapture() { logToBuffer(&text); }
  ~LogCapture() { logToBuffer(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The captured entries, each without its 20-byte time prefix.
  std::string messages() const {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string::npos ? text.size() : nl + 1;
      std::string line = text.substr(pos, end - pos);
      out += line.size() >= 20 && line[4] == '/' && line[19] == ' ' ? line.substr(20) : line;
      pos = end;
    }
    return out;
  }
};

}  // namespace pelorin
