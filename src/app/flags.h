// The command line: flag syntax, help request, error lines and the usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"

namespace pelorin {

/// What one parse of the command line came to.
struct FlagParse {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  CliFlags flags;       ///< the values read (complete only for Run)
  std::string message;  ///< the error line (no line feed) for Error
};

/// Parses the arguments after the program path. Pure: prints nothing.
/// One or two leading dashes, "-name=value" or "-name value", "-v" as a
/// switch, "--" or the first non-flag word ends the flags; -h/-help answer
/// with Help; the first fault answers with Error and its message line.
FlagParse parseFlags(const std::vector<std::string>& args);

/// The exit status for an outcome that ends the process: 0 for Help, 2 for Error.
int exitStatusOf(FlagParse::Outcome outcome);

/// Reads `-t` values: a signed 64-bit integer in decimal, or with the
/// prefixes 0x, 0o, 0b or a leading 0, and underscores between digits.
/// Returns "" on success, else "parse error" or "value out of range".
std::string parseIntFlag(std::string_view text, int64_t& out);

/// The last element of the invocation path (argument zero).
std::string programName(std::string_view argv0);

/// The fixed usage text, naming the program `program`.
std::string usageText(std::string_view program);

/// Writes the usage text to standard error.
void printUsage(std::string_view program);

/// Parses argv into `out`. On a help request or an error it prints the
/// message and the usage text to standard error and returns the exit status;
/// returns -1 when the run goes on.
int parseCommandLine(int argc, char** argv, CliFlags& out);

}  // namespace pelorin
