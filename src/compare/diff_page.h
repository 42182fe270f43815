// The diff page, compiled into the program from src/compare/page.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelorin {

extern const unsigned char kDiffPage[];
extern const std::size_t kDiffPageSize;

/// The page as built, before a comparison is written into it.
inline std::string_view diffPageTemplate() {
  return {reinterpret_cast<const char*>(kDiffPage), kDiffPageSize};
}

/// The text in the page that diffPage() replaces by the comparison's JSON
/// (inside a <script type="application/json"> element).
inline constexpr std::string_view kDiffDataPlaceholder = "/*PELORIN_DIFF_DATA*/null";

}  // namespace pelorin
