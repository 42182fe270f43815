#include "sampling/output_mask.h"

#include "util/secrets.h"
#include "util/text.h"

namespace pelorin {

std::string_view maskToolLine(std::string_view line, std::string& scratch) {
  if (!mayHoldSecret(line)) return line;
  scratch = maskSecrets(line);
  return scratch;
}

std::string maskToolOutput(std::string text) {
  if (!mayHoldSecret(text)) return text;
  // Most lines hold no secret: the text is copied only from the first line
  // that changes, and not at all when none does.
  std::string out, scratch;
  bool changed = false;
  size_t copied = 0;  // text before this offset is already in `out`
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t stop = end == std::string::npos ? text.size() : end;
    std::string_view line(text.data() + pos, stop - pos);
    if (std::string_view masked = maskToolLine(line, scratch); masked != line) {
      if (!changed) out.reserve(text.size());
      changed = true;
      out.append(text, copied, pos - copied);
      out += masked;
      copied = stop;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (!changed) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace pelorin
