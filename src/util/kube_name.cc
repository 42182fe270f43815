/*
 * Checks names against the label and subdomain shapes byte by byte; only ASCII lowercase letters
 * and digits count as alphanumeric.
 */
#include "util/kube_name.h"

namespace pelorin {

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool isKubeLabel(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!isLowerAlnum(name.front()) || !isLowerAlnum(name.back())) return false;
  for (char c : name)
    if (!isLowerAlnum(c) && c != '-') return false;
  return true;
}

bool isKubeSubdomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Each pass takes the text up to the next dot, so a leading, trailing or doubled dot gives an
  // empty part and fails: "a..b" and "a." are both rejected.
  for (size_t start = 0; start <= name.size();) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !isLowerAlnum(part.front()) || !isLowerAlnum(part.back())) return false;
    for (char c : part)
      if (!isLowerAlnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace pelorin
