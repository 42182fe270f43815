// The report page, compiled into the program and written out unchanged.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelorin {

extern const unsigned char kReportPage[];
extern const std::size_t kReportPageSize;

inline std::string_view reportPage() {
  return {reinterpret_cast<const char*>(kReportPage), kReportPageSize};
}

}  // namespace pelorin
