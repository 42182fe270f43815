// Fuzzes the PID extraction from jcmd / jps listings. The text before the
// first NUL byte is the ignored keyword, the rest the listing (without a NUL
// byte the whole input is the listing and the keyword is "JCmd").
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sampling/java_pid_probe.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view ignore = "JCmd", output = all;
  if (size_t at = all.find('\0'); at != std::string_view::npos) {
    ignore = all.substr(0, at);
    output = all.substr(at + 1);
  }
  std::string pid = pelorin::extractPIDFromJavaTool(output, ignore);
  if (pid.empty()) return 0;

  // Only an all-digit word ever becomes a PID ...
  check(pelorin::isJavaPID(pid));
  // ... and it is the first word of a line of the listing that holds none of
  // the refused texts (looked for in the line without its outer white space).
  bool found = false;
  for (std::string_view raw : pelorin::splitOn(output, "\n")) {
    std::string_view line = pelorin::trimSpace(raw);
    std::vector<std::string_view> words = pelorin::splitWords(line);
    if (words.empty() || words[0] != pid) continue;
    if (pelorin::contains(line, "command not found") || pelorin::contains(line, "Error") ||
        pelorin::contains(line, "Exception") || pelorin::contains(line, "sun.tools."))
      continue;
    if (!ignore.empty() && pelorin::contains(line, ignore)) continue;
    found = true;
    break;
  }
  check(found);
  return 0;
}
