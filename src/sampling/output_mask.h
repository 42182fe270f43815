// Secret masking for captured tool output. Every JDK tool run inside a
// container whose environment sets JAVA_TOOL_OPTIONS or _JAVA_OPTIONS prints
// "Picked up JAVA_TOOL_OPTIONS: ..." with the option values in the clear, and
// a JVM listing can show secret-bearing program arguments; such text goes
// through here before it is logged, stored or written under raw/.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

/// `text` with maskSecrets applied line by line (a quoted value never runs
/// past its line). Lines that mayHoldSecret passes over are copied as they
/// are; line breaks are kept. A text with nothing to mask comes back
/// as it was passed, without a copy.
std::string maskToolOutput(std::string text);

/// One line of tool output (without its line feed) as maskToolOutput masks
/// it: `line` itself when it holds no option (mayHoldSecret), else the masked
/// text, kept in `scratch`.
std::string_view maskToolLine(std::string_view line, std::string& scratch);

}  // namespace pelorin
