#include "sampling/output_mask.h"

#include "util/secrets.h"
#include "util/text.h"

namespace pelorin {

std::string maskToolOutput(std::string_view text) {
  if (text.find('=') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(pos, stop - pos);
    if (line.find('=') == std::string_view::npos) {
      out.append(line);
    } else {
      out += maskSecrets(line);
    }
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    pos = end + 1;
  }
  return out;
}

}  // namespace pelorin
