// Percent-encoding for URL parts.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// `s` with every byte outside the unreserved set (ASCII letters, digits,
/// "-", ".", "_", "~") written as %XX in upper-case hex. With `spaceAsPlus`
/// a blank becomes "+" (the form encoding of a query value).
std::string percentEncode(std::string_view s, bool spaceAsPlus);

}  // namespace pelorin
