// Real JDK 17 tool output captured by tests/fixtures/jvm/capture.sh.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace pelorin {

/// The text of tests/fixtures/jvm/<path>; records a test failure when missing.
inline std::string jvmFixture(std::string_view path) {
  std::string full = std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/jvm/" + std::string(path);
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << full;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The combined GC-statistics text as the capture step builds it.
inline std::string gcText(std::string_view gcutil, std::string_view gc) {
  return std::string(gcutil) + "\n-\n" + std::string(gc);
}

/// `dump` with the cpu= and elapsed= words taken out of every thread header,
/// as a JDK 8 prints it.
inline std::string withoutCpuFigures(const std::string& dump) {
  std::string out;
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(pos, end - pos);
    if (!line.empty() && line[0] == '"')
      for (const char* mark : {" cpu=", " elapsed="}) {
        size_t at = line.find(mark);
        if (at != std::string::npos) line.erase(at, line.find(' ', at + 1) - at);
      }
    out += line;
    if (end < dump.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace pelorin
