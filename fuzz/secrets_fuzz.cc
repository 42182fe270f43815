// Fuzzes the secret masking: a secret planted in one of the forms it hides,
// with any text around it, never survives; the quick test never passes over
// a text (or a line of it) that masking changes. Input: the first byte picks
// the form and the separators, the rest is cut at the first NUL into the
// text before and the text after the planted words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/output_mask.h"
#include "util/secrets.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kSecret = "S3cr3tV4lu3";

/// The planted forms, as argv elements; the first "@" stands for the secret.
const std::vector<std::vector<std::string_view>> kForms = {
    {"-Dpassword=@"},
    {"-Ddb.pass=@"},
    {"-Dapi.key=@"},
    {"-Daccess_key=@"},
    {"-Dauth.header=Bearer @"},
    {"--password", "@"},
    {"jdbc:postgresql://u:@@host/db"},
    {"-Dspring.datasource.url=jdbc:mysql://h/db?user=a&password=@&x=1"},
    {"Authorization:", "Bearer", "@"},
    {"-Dpassword=my @"},
    {"token=@"},
    {"--url=https://@@github.com/x"},
    {"-Dclient_secret=\"a @\""},
};

/// The form with its first "@" replaced by the secret.
std::string plant(std::string_view form) {
  std::string out(form);
  if (size_t at = out.find('@'); at != std::string::npos) out.replace(at, 1, kSecret);
  return out;
}

/// The text without any copy of the secret, so that only a planted one counts.
std::string withoutSecret(std::string_view s) {
  std::string out(s);
  for (size_t at = out.find(kSecret); at != std::string::npos; at = out.find(kSecret))
    out[at] = '_';
  return out;
}

void checkQuickTest(std::string_view text) {
  if (pelorin::mayHoldSecret(text)) return;
  check(pelorin::maskSecrets(text) == text);
  for (std::string_view line : pelorin::splitOn(text, "\n"))
    check(!pelorin::mayHoldSecret(line) && pelorin::maskSecrets(line) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  checkQuickTest(all);
  if (size == 0) return 0;
  const unsigned pick = data[0];
  std::string_view rest = all.substr(1);
  size_t nul = rest.find('\0');
  const std::string before = withoutSecret(rest.substr(0, nul));
  const std::string after =
      withoutSecret(nul == std::string_view::npos ? "" : rest.substr(nul + 1));
  const auto& form = kForms[pick % kForms.size()];
  const char seps[] = {' ', '\t', '\n'};
  const char sep = seps[(pick / kForms.size()) % 3];

  // As free text (a log line, an option text, tool output) ...
  std::vector<std::string> elements;
  for (std::string_view e : form) elements.push_back(plant(e));
  std::string text = before + sep + pelorin::joinStrings(elements, " ") + sep + after;
  checkQuickTest(text);
  // (The "my @" and quoted forms are one element only on a command line.)
  const bool oneElementOnly = form.size() == 1 && form[0].find(' ') != std::string_view::npos &&
                              form[0].find('"') == std::string_view::npos &&
                              form[0].find("Bearer") == std::string_view::npos;
  if (!oneElementOnly) {
    check(pelorin::maskSecrets(text).find(kSecret) == std::string::npos);
    check(pelorin::maskToolOutput(text).find(kSecret) == std::string::npos);
  }
  // ... and as the elements of a command line.
  std::vector<std::string> argv{before};
  argv.insert(argv.end(), elements.begin(), elements.end());
  argv.push_back(after);
  check(pelorin::joinStrings(pelorin::maskArgv(argv), " ").find(kSecret) == std::string::npos);
  return 0;
}
