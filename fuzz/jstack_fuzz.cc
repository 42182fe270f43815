// Fuzzes the thread-dump parser and the three-dump intersection.
// The input is cut into three dumps at the first two NUL bytes (a missing cut
// gives empty dumps).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/jstack.h"
#include "util/text.h"

namespace {

// Returns the text before the first NUL and moves rest past it; with no NUL it returns all of rest
// and empties it, so "x\0y" gives a "x", b "y", c empty.
std::string_view cutAtNul(std::string_view& rest) {
  size_t at = rest.find('\0');
  std::string_view head = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return head;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkParse(const pelorin::JstackParse& p) {
  for (const auto& [nid, s] : p.snap) {
    check(!nid.empty());
    // Frames are counted as lines, one for a non-empty stack top plus one per line feed: "at a\nat
    // b" counts 2, and at most 3 pass.
    size_t frames = s.StackTop.empty() ? 0 : 1;
    for (char c : s.StackTop) frames += c == '\n';
    check(frames <= 3);
    check(s.StackTop.empty() || pelorin::startsWith(s.StackTop, "at "));
  }
  for (const auto& d : p.deadlocks) check(!d.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view whole = rest;
  std::string_view a = cutAtNul(rest), b = cutAtNul(rest), c = rest;
  // The whole input, NULs included, is parsed as well as the three cut dumps.
  pelorin::JstackParse full = pelorin::parseJstackStream(whole);
  checkParse(full);
  pelorin::JstackParse pa = pelorin::parseJstackStream(a), pb = pelorin::parseJstackStream(b),
                       pc = pelorin::parseJstackStream(c);
  checkParse(pa);
  pelorin::JstackIntersection r = pelorin::calcJstackIntersection(pa.snap, pb.snap, pc.snap);
  // Hot threads must be RUNNABLE with a stack top and known in the first dump; blocked ones
  // BLOCKED and known in the second.
  if (r.hot)
    for (const auto& t : *r.hot)
      check(t.State == "RUNNABLE" && !t.StackTop.empty() && pa.snap.count(t.NID));
  if (r.block)
    for (const auto& t : *r.block) check(t.State == "BLOCKED" && pb.snap.count(t.NID));
  return 0;
}
