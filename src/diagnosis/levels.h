// Diagnosis levels and how they rise.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

inline constexpr std::string_view kLevelSuccess = "success";
inline constexpr std::string_view kLevelWarning = "warning";
inline constexpr std::string_view kLevelDanger = "danger";

/// "success" 1, "warning" 2, "danger" 3, any other text 0.
int levelRank(std::string_view level);

/// Sets `current` to `level` when that ranks higher; a level never falls.
void raiseLevel(std::string& current, std::string_view level);

}  // namespace pelorin
