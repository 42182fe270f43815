#include "util/secrets.h"

#include "util/text.h"

namespace pelorin {

namespace {

const char* const kSecretWords[] = {"password", "passwd", "pwd",       "secret",    "token",
                                    "credential", "apikey", "api-key", "accesskey", "private"};

bool nameHoldsSecret(std::string_view name) {
  std::string lower = toLowerAscii(name);
  for (const char* w : kSecretWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string maskSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    // Copy white space, then look at one word.
    if (isSpaceByte(text[i]) || text[i] == '"' || text[i] == '\'') {
      out.push_back(text[i++]);
      continue;
    }
    size_t start = i;
    while (i < n && !isSpaceByte(text[i])) {
      if (text[i] == '=') break;
      ++i;
    }
    std::string_view head = text.substr(start, i - start);
    out.append(head);
    if (i >= n || text[i] != '=' || head.empty() || head[0] != '-') {
      // Not an option with a value: copy the rest of the word unchanged.
      while (i < n && !isSpaceByte(text[i])) out.push_back(text[i++]);
      continue;
    }
    std::string_view name = trimChars(head, "-");
    if (startsWith(name, "D")) name.remove_prefix(1);
    out.push_back('=');
    ++i;
    if (!nameHoldsSecret(name)) {
      while (i < n && !isSpaceByte(text[i])) out.push_back(text[i++]);
      continue;
    }
    // The value runs to the next white space, or to its closing quote when quoted.
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
      char q = text[i];
      size_t close = text.find(q, i + 1);
      i = close == std::string_view::npos ? n : close + 1;
      out.push_back(q);
      out += "******";
      out.push_back(q);
    } else {
      while (i < n && !isSpaceByte(text[i])) ++i;
      out += "******";
    }
  }
  return out;
}

bool mayHoldSecret(std::string_view text) {
  // maskSecrets changes a word only when the word starts right after white
  // space and quotes (or at the start) with "-" and runs to an "=": walk back
  // from each "=" to the white space before it. A walk stops at the "=" looked
  // at before; reaching it means the same word, judged already (so a long
  // word full of "=" costs one pass, not one per "=").
  size_t from = 0;  // just after the last "=" looked at
  for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    size_t start = eq;
    while (start > from && !isSpaceByte(text[start - 1])) --start;
    const bool sameWord = start == from && from > 0;
    from = eq + 1;
    if (sameWord) continue;
    while (start < eq && (text[start] == '"' || text[start] == '\'')) ++start;
    if (start < eq && text[start] == '-') return true;
  }
  return false;
}

}  // namespace pelorin
