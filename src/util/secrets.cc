#include "util/secrets.h"

#include <algorithm>

#include "util/text.h"

namespace pelorin {

namespace {

/// Words that make a name secret wherever they stand in it (any case).
constexpr std::string_view kSecretWords[] = {"pass",       "pwd",  "secret",  "token",
                                             "credential", "auth", "private", "cookie"};

/// The schemes that may stand between "Authorization" and its value.
constexpr std::string_view kAuthSchemes[] = {"basic", "bearer", "digest", "token", "negotiate"};

/// Bytes of an option or field name.
bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ':';
}

bool isQuote(char c) { return c == '"' || c == '\''; }

/// Bytes that end a value inside another value ("a=1&b=2", "a=1;b=2").
bool endsInnerValue(char c) { return c == '&' || c == ';' || c == ',' || c == '#' || isQuote(c); }

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `s` without its leading quotes and its trailing quotes and ":,;".
std::string_view bareWord(std::string_view s) {
  while (!s.empty() && isQuote(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isQuote(s.back()) || s.back() == ':' || s.back() == ',' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

bool endsWithFold(std::string_view s, std::string_view lowerSuffix) {
  if (s.size() < lowerSuffix.size()) return false;
  s = s.substr(s.size() - lowerSuffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (lowerByte(s[i]) != lowerSuffix[i]) return false;
  return true;
}

bool isAuthScheme(std::string_view word) {
  std::string_view w = bareWord(word);
  for (std::string_view s : kAuthSchemes)
    if (w.size() == s.size() && endsWithFold(w, s)) return true;
  return false;
}

bool isFlagWord(std::string_view word) {
  while (!word.empty() && isQuote(word.front())) word.remove_prefix(1);
  return !word.empty() && word.front() == '-';
}

bool endsWithAuthorization(std::string_view word) {
  return endsWithFold(bareWord(word), "authorization");
}

/// True when the word after `word` holds a secret: `word` is a flag without
/// "=" whose name is secret ("--password"), or it ends with "Bearer" or
/// "Authorization".
bool announcesSecret(std::string_view word) {
  std::string_view bare = bareWord(word);
  if (endsWithFold(bare, "bearer") || endsWithFold(bare, "authorization")) return true;
  if (!isFlagWord(word) || word.find('=') != std::string_view::npos) return false;
  while (!bare.empty() && bare.front() == '-') bare.remove_prefix(1);
  return !bare.empty() && isSecretName(bare);
}

struct Span {
  size_t from, to;
};

/// Finds the stretches of a text that hold secrets (maskSecrets' rules). With
/// no list to fill it stops at the first one.
class SecretScan {
 public:
  SecretScan(std::string_view text, std::vector<Span>* spans) : t_(text), spans_(spans) {}

  /// True when the text holds a secret.
  bool run() {
    const size_t n = t_.size();
    bool pending = false, pendingAuth = false;
    for (size_t i = 0; i < n && !stopped();) {
      if (isSpaceByte(t_[i])) {
        ++i;
        continue;
      }
      const size_t end = findSpace(t_, i);
      std::string_view word = t_.substr(i, end - i);
      const bool scheme = pendingAuth && isAuthScheme(word);
      if (pending && !scheme && !isFlagWord(word)) hideWord(i, end);
      if (hasPairOrUrl(word)) {
        pairs(i, end);
        urls(i, end);
      }
      pending = scheme || announcesSecret(word);
      pendingAuth = endsWithAuthorization(word);
      i = end;
    }
    return found_;
  }

 private:
  bool stopped() const { return found_ && !spans_; }

  void hide(size_t from, size_t to) {
    found_ = true;
    if (spans_) spans_->push_back({from, std::max(from, to)});
  }

  /// The word without its surrounding quotes.
  void hideWord(size_t from, size_t to) {
    while (from < to && isQuote(t_[from])) ++from;
    while (to > from && isQuote(t_[to - 1])) --to;
    hide(from, to);
  }

  static bool hasPairOrUrl(std::string_view word) {
    for (char c : word)
      if (c == '=' || c == '@') return true;
    return false;
  }

  /// Every NAME=VALUE of the word [ws, we) whose name is secret.
  void pairs(size_t ws, size_t we) {
    size_t first = ws;  // the word after its leading quotes
    while (first < we && isQuote(t_[first])) ++first;
    size_t from = ws;  // a name never reaches back past the "=" before it
    for (size_t eq = ws; eq < we && !stopped(); ++eq) {
      if (t_[eq] != '=') continue;
      size_t start = eq;
      while (start > from && isNameByte(t_[start - 1])) --start;
      from = eq + 1;
      if (start == eq || !isSecretName(t_.substr(start, eq - start))) continue;
      value(eq + 1, we, start == first);
    }
  }

  /// Hides the value that starts at `v` in the word ending at `we`: to its
  /// closing quote when quoted, else to the word's end (`whole`) or to the
  /// end of an inner value.
  void value(size_t v, size_t we, bool whole) {
    if (v < t_.size() && isQuote(t_[v])) {
      size_t close = nextQuote(t_[v], v + 1);
      if (close == std::string_view::npos) return hide(v + 1, t_.size());
      hide(v + 1, close);
      // Whatever follows the quotes in the same word belongs to the value too.
      size_t tail = findSpace(t_, close + 1);
      if (tail > close + 1) hide(close + 1, tail);
      return;
    }
    size_t end = v;
    if (whole) {
      end = we;
    } else {
      while (end < we && !endsInnerValue(t_[end])) ++end;
    }
    hide(v, end);
  }

  /// The password of every "scheme://user:password@host" in the word.
  void urls(size_t ws, size_t we) {
    std::string_view word = t_.substr(ws, we - ws);
    for (size_t s = word.find("://"); s != std::string_view::npos && !stopped();
         s = word.find("://", s + 1)) {
      size_t host = s + 3, end = host;
      while (end < word.size() && word[end] != '/' && word[end] != '?' && word[end] != '#' &&
             !isQuote(word[end]))
        ++end;
      size_t at = word.substr(host, end - host).rfind('@');
      if (at == std::string_view::npos) continue;
      std::string_view user = word.substr(host, at);
      size_t colon = user.find(':');
      size_t from = colon == std::string_view::npos ? host : host + colon + 1;
      hide(ws + from, ws + host + at);
    }
  }

  /// The next `q` at or after `from`; each quote character's search picks up
  /// where the last one ended, so the scan stays linear.
  size_t nextQuote(char q, size_t from) {
    size_t& cached = quoteAt_[q == '"' ? 0 : 1];
    if (cached == kUnknown || (cached != std::string_view::npos && cached < from))
      cached = t_.find(q, from);
    return cached;
  }

  static constexpr size_t kUnknown = static_cast<size_t>(-2);
  std::string_view t_;
  std::vector<Span>* spans_;
  bool found_ = false;
  size_t quoteAt_[2] = {kUnknown, kUnknown};
};

/// Whether the "=" at `eq` follows a secret name.
bool secretPairAt(std::string_view t, size_t eq) {
  size_t start = eq;  // never past the "=" before: "=" is no name byte
  while (start > 0 && isNameByte(t[start - 1])) --start;
  return start < eq && isSecretName(t.substr(start, eq - start));
}

/// Whether the "-" at `d` starts a word (after quotes) that announces a
/// secret.
bool announcerAt(std::string_view t, size_t d) {
  size_t start = d;
  while (start > 0 && isQuote(t[start - 1])) --start;
  if (start > 0 && !isSpaceByte(t[start - 1])) return false;
  return announcesSecret(t.substr(start, findSpace(t, d) - start));
}

/// Finds the "@" that follow a "://" in the same word, keeping what it has
/// searched so that a word of many "@" is searched once.
class UrlUserSearch {
 public:
  explicit UrlUserSearch(std::string_view t) : t_(t) {}

  bool at(size_t at) {
    if (last_ == std::string_view::npos || findSpace(t_.substr(0, at), last_) < at) {
      word_ = at;  // a new word: its start lies after the last "@"
      while (word_ > 0 && !isSpaceByte(t_[word_ - 1])) --word_;
      searched_ = word_;
    }
    bool found = t_.substr(searched_, at - searched_).find("://") != std::string_view::npos;
    searched_ =
        at >= 2 ? std::max(word_, at - 2) : word_;  // "://" may end right before the next "@"
    last_ = at;
    return found;
  }

 private:
  std::string_view t_;
  size_t last_ = std::string_view::npos, word_ = 0, searched_ = 0;
};

/// False only when the text cannot hold a secret by any rule: no secret
/// name before a "=", no user in a URL, no word that announces a secret.
/// The places that may are found with fast searches (16 bytes at a time),
/// so that a large dump or histogram is passed over at a small cost.
bool maySecret(std::string_view t) {
  UrlUserSearch urls(t);
  // An "@" matters only after a "://": without one the "@" of a histogram's
  // module names (java.base@17) or a dump's lambdas are not looked at.
  const char at = findText(t, "://") != std::string_view::npos ? '@' : '=';
  for (size_t i = findAnyByte(t, 0, '=', at, '-'); i < t.size();
       i = findAnyByte(t, i + 1, '=', at, '-')) {
    if (t[i] == '=' ? secretPairAt(t, i) : t[i] == '@' ? urls.at(i) : announcerAt(t, i))
      return true;
  }
  return findTextFold(t, "bearer") != std::string_view::npos ||
         findTextFold(t, "authorization") != std::string_view::npos;
}

/// `text` with each stretch of `spans` (merged where they meet) replaced by
/// the mask.
std::string applySpans(std::string_view text, std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t k = 0; k < spans.size();) {
    size_t from = spans[k].from, to = spans[k].to;
    for (++k; k < spans.size() && spans[k].from <= to; ++k) to = std::max(to, spans[k].to);
    out.append(text.substr(copied, from - copied));
    out.append(kSecretMask);
    copied = to;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

bool isSecretName(std::string_view name) {
  std::string lower = toLowerAscii(name);
  for (std::string_view w : kSecretWords)
    if (lower.find(w) != std::string::npos) return true;
  size_t cut = lower.find_last_of("._-:");
  std::string_view last = std::string_view(lower).substr(cut == std::string::npos ? 0 : cut + 1);
  return endsWith(last, "key");
}

std::string maskSecrets(std::string_view text) {
  std::vector<Span> spans;
  if (!maySecret(text) || !SecretScan(text, &spans).run()) return std::string(text);
  return applySpans(text, spans);
}

bool mayHoldSecret(std::string_view text) {
  return maySecret(text) && SecretScan(text, nullptr).run();
}

std::string maskArg(std::string_view arg) {
  size_t eq = arg.find('=');
  if (eq != std::string_view::npos && eq > 0) {
    std::string_view name = arg.substr(0, eq);
    if (std::all_of(name.begin(), name.end(), isNameByte) && isSecretName(name))
      return std::string(arg.substr(0, eq + 1)) + std::string(kSecretMask);
  }
  return maskSecrets(arg);
}

std::vector<std::string> maskArgv(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  bool pending = false, pendingAuth = false;
  for (const std::string& a : argv) {
    const bool scheme = pendingAuth && isAuthScheme(a);
    if (pending && !scheme && !isFlagWord(a)) {
      out.emplace_back(kSecretMask);
    } else {
      out.push_back(maskArg(a));
    }
    // An element of several words announces through its last one.
    std::string_view trimmed = trimSpace(a);
    size_t cut = trimmed.find_last_of(" \t\n\v\f\r");
    std::string_view last = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
    pending = scheme || announcesSecret(last);
    pendingAuth = endsWithAuthorization(last);
  }
  return out;
}

}  // namespace pelorin
