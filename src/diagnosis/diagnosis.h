// Stage 5: levels, messages, rates and the flat rows.
#pragma once

#include <string>

#include "model/report.h"

namespace pelorin {

void buildStructuredData(GlobalReport& report, const std::string& timeStr);

}  // namespace pelorin
