// Fuzzes the command-line flag parser: the input is cut into arguments at
// every line feed (so an argument may hold blanks or be empty).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!all.empty())
    for (std::string_view a : pelorin::splitOn(all, "\n")) args.emplace_back(a);

  pelorin::FlagParse p = pelorin::parseFlags(args);
  switch (p.outcome) {
    case pelorin::FlagParse::Outcome::Error:
      check(!p.message.empty());
      check(pelorin::exitStatusOf(p.outcome) == 2);
      break;
    case pelorin::FlagParse::Outcome::Help:
      check(pelorin::exitStatusOf(p.outcome) == 0);
      break;
    case pelorin::FlagParse::Outcome::Run:
      check(p.message.empty());
      break;
  }
  // The parse depends on the arguments only.
  pelorin::FlagParse again = pelorin::parseFlags(args);
  check(again.outcome == p.outcome && again.message == p.message &&
        again.flags.threads == p.flags.threads && again.flags.dir == p.flags.dir);

  // Integer values: whatever reads, its decimal form reads back the same.
  for (const std::string& a : args) {
    int64_t n = 0;
    std::string err = pelorin::parseIntFlag(a, n);
    check(err.empty() || err == "parse error" || err == "value out of range");
    if (err.empty()) {
      int64_t back = 0;
      check(pelorin::parseIntFlag(std::to_string(n), back).empty() && back == n);
    }
    std::string name = pelorin::programName(a);
    check(name == "/" || name.find('/') == std::string::npos);
    check(!pelorin::usageText(name).empty());
  }
  return 0;
}
